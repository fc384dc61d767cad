/*
 * Shows the server's sites in a list and edits one of them at a time. iSites holds the list as
 * last received, the model shows its names and ids, and iEditor tracks which site the fields
 * belong to. Making a row current looks its id up in iSites and fills the fields; Save sends the
 * fields together with the edited id. The replies to a save or a removal fetch the list again,
 * which replaces both iSites and the rows.
 */
#include "sitemanagerform.h"

#include <QDebug>
#include <QItemSelectionModel>

#include "boundedtextdelegate.h"
#include "communicationprotocolhandler.h"
#include "idlistmodel.h"
#include "settingsrules.h"
#include "ui_sitemanagerform.h"

SiteManagerForm::SiteManagerForm(QWidget* aParent,
                                 CommunicationProtocolHandler* aCommunicationProtocolHandler)
    : QWidget(aParent), iUi(new Ui_SiteManagerForm),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler), iModel(new IdListModel(this))
{
    iUi->setupUi(this);
    // Has to come before the connection to selectionModel() below: setModel() gives the view a new
    // selection model, and only that one reports changes of the current row.
    iUi->listView->setModel(iModel);
    iUi->listView->setItemDelegate(new BoundedTextDelegate(iUi->listView));
    // Must exist before the first list arrives or a row becomes current, as the slots for both use
    // it without a check.
    iEditor = std::make_unique<RecordEditor>(
        iUi->listView, iModel,
        QList<QLineEdit*>{iUi->nameEdit, iUi->addressEdit, iUi->portEdit, iUi->usernameEdit,
                          iUi->passwordEdit},
        iUi->passwordEdit, iUi->saveButton, iUi->deleteButton);

    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingReceiveSites, this,
            &SiteManagerForm::receiveSitesSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingSiteAdded, this,
            &SiteManagerForm::addSiteSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingSiteRemoved, this,
            &SiteManagerForm::siteRemovedSlot);
    // Only a change of the current row loads a site: hovering over a row
    // must not replace what the user is typing.
    connect(iUi->listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SiteManagerForm::activatedSlot);
    connect(iUi->saveButton, &QPushButton::clicked, this, &SiteManagerForm::saveSiteSlot);
    connect(iUi->newButton, &QPushButton::clicked, this, &SiteManagerForm::newSiteSlot);
    connect(iUi->deleteButton, &QPushButton::clicked, this, &SiteManagerForm::deleteSiteSlot);

    iCommunicationProtocolHandler->settingGetSites();
    iUi->saveButton->hide();
    iUi->deleteButton->hide();
}

SiteManagerForm::~SiteManagerForm()
{
    // Frees only the struct of pointers. The widgets are children of the form and are deleted
    // after its members, so they still exist while iEditor is destroyed.
    delete iUi;
}

void SiteManagerForm::SetFormAccess(FormAccess aFormAccess)
{
    iEditor->setAccess(aFormAccess == EFullFormAccess);
}

void SiteManagerForm::receiveSitesSlot(QList<UISite> aSiteList)
{
    // Replaced before the rows are: if setRows() changes the current row, activatedSlot() searches
    // iSites and must find the new list there.
    iSites = aSiteList;
    qDebug() << "SiteManagerForm::receiveSitesSlot";
    QList<QPair<QString, int>> rows;
    for (const UISite& site : iSites)
        rows.append({site.iName, site.iId});
    iModel->setRows(rows);
    iEditor->listReloaded();
}

void SiteManagerForm::addSiteSlot()
{
    iCommunicationProtocolHandler->settingGetSites();
}

void SiteManagerForm::activatedSlot(QModelIndex)
{
    int const id = iEditor->currentId();
    // A negative id means that no row is current. A site already in the editor is not loaded
    // again: if site 7 is being edited and a reload makes its row current once more, the typed
    // text stays.
    if (id < 0 || iEditor->isEditing(id))
        return;
    for (const UISite& site : iSites) {
        if (site.iId != id)
            continue;
        // The password is not loaded with the other fields; Save sends whatever its field holds by
        // then.
        iUi->nameEdit->setText(site.iName);
        iUi->addressEdit->setText(site.iAddress);
        iUi->portEdit->setText(QString::number(site.iPort));
        iUi->usernameEdit->setText(site.iUsername);
        iEditor->beginEdit(id);
        return;
    }
}

void SiteManagerForm::saveSiteSlot()
{
    // editedId() is read here, before close() ends the edit. The fields are not checked first: a
    // port text of "abc" goes out as 0.
    iCommunicationProtocolHandler->settingAddSite(
        iUi->nameEdit->text(), iUi->addressEdit->text(),
        SettingsRules::portFromText(iUi->portEdit->text()), iUi->usernameEdit->text(),
        iUi->passwordEdit->text(), iEditor->editedId());
    iEditor->close();
    iUi->newButton->setEnabled(true);
}

void SiteManagerForm::newSiteSlot()
{
    // These are field texts, not hints, so Save sends those left unchanged as they stand.
    iUi->nameEdit->setText(QStringLiteral("<new>"));
    iUi->addressEdit->setText(QStringLiteral("0.0.0.0"));
    iUi->portEdit->setText(QStringLiteral("25000"));
    iUi->usernameEdit->setText(QStringLiteral("<name>"));
    iEditor->beginNew();
    iUi->newButton->setEnabled(false);
}

void SiteManagerForm::deleteSiteSlot()
{
    int const id = iEditor->currentId();
    if (id < 0)
        return;
    iCommunicationProtocolHandler->settingRemoveSite(id);
    iEditor->close();
}

void SiteManagerForm::siteRemovedSlot()
{
    iCommunicationProtocolHandler->settingGetSites();
}
