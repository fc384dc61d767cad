#ifndef SITEMANAGERFORM_H
#define SITEMANAGERFORM_H

#include <QList>
#include <QModelIndex>
#include <QWidget>

#include <memory>

#include "recordeditor.h"
#include "uisite.h"

class CommunicationProtocolHandler;
class IdListModel;
class Ui_SiteManagerForm;

// The "Sites" tab: the servers the administered server connects to. Each
// change goes to the server at once; the list is then read back from it.
//
// A list that arrives while the user edits (a reload after a change
// elsewhere) neither loses the row nor makes "Save" add a second site.
class SiteManagerForm : public QWidget
{
    Q_OBJECT

public:
    enum FormAccess
    {
        ENoFormAccess = 0,
        EFullFormAccess = 1
    };

    SiteManagerForm(QWidget* aParent, CommunicationProtocolHandler* aCommunicationProtocolHandler);
    ~SiteManagerForm() override;

    void SetFormAccess(FormAccess aFormAccess);

private slots:
    void receiveSitesSlot(QList<UISite> aSiteList);
    void addSiteSlot();
    void activatedSlot(QModelIndex aIndex);
    void saveSiteSlot();
    void newSiteSlot();
    void deleteSiteSlot();
    void siteRemovedSlot();

private:
    Ui_SiteManagerForm* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    IdListModel* iModel;
    QList<UISite> iSites;
    // Which site the editor holds, and the editor's fields and buttons.
    std::unique_ptr<RecordEditor> iEditor;
};

#endif // SITEMANAGERFORM_H
