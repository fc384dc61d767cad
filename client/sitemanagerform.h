#ifndef SITEMANAGERFORM_H
#define SITEMANAGERFORM_H

#include <QList>
#include <QModelIndex>
#include <QWidget>

#include "uisite.h"

class CommunicationProtocolHandler;
class IdListModel;
class Ui_SiteManagerForm;

// The "Sites" tab: the servers the administered server connects to. Each
// change goes to the server at once; the list is then read back from it.
//
// The site being edited is remembered by id, so a list that arrives while
// the user edits (a reload after a change elsewhere) neither loses the row
// nor makes "Save" add a second site. The password field never holds a
// stored password: left empty, the server keeps the one it has.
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
    // Empties and closes the editor; nothing is being edited afterwards.
    void closeEditor();

    Ui_SiteManagerForm* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    IdListModel* iModel;
    QList<UISite> iSites;
    // The id of the site in the editor; -1 for a new site or none.
    int iEditedId;
};

#endif // SITEMANAGERFORM_H
