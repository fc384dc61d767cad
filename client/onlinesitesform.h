#pragma once

#include <QList>
#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include "uisite.h"

class CommunicationProtocolHandler;
class QStandardItemModel;
class Ui_OnlineSitesForm;

// The names of the administered server's sites that are online now; pressing
// one asks for that site to be browsed.
class OnlineSitesForm : public QWidget
{
    Q_OBJECT

public:
    explicit OnlineSitesForm(QWidget* aParent = nullptr);
    ~OnlineSitesForm() override;

    void setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler);

    // The names of the sites whose ids are online, in the order of the site list.
    static QStringList onlineSiteNames(const QList<UISite>& aSites, const QList<int>& aOnlineIds);

signals:
    void siteSelected(const QString& site);

private slots:
    void slotGetSitesComplete(const QList<UISite>& aSiteList);
    void slotGetOnlineSitesComplete(const QList<int>& aOnlineSitesList);
    void clear();
    void requestSites();
    void clickedSiteSlot(const QModelIndex& aIndex);

private:
    Ui_OnlineSitesForm* iUi;
    QStandardItemModel* iModel;
    QList<UISite> iSites;
    CommunicationProtocolHandler* iCommunicationProtocolHandler = nullptr;
};
