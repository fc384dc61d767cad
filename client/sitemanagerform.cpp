#include "sitemanagerform.h"

#include <QDebug>
#include <QItemSelectionModel>

#include "communicationprotocolhandler.h"
#include "idlistmodel.h"
#include "settingsrules.h"
#include "ui_sitemanagerform.h"

namespace {
const char* const KPasswordUnchanged = QT_TRANSLATE_NOOP("SiteManagerForm", "(unchanged)");
}

SiteManagerForm::SiteManagerForm(QWidget* aParent,
                                 CommunicationProtocolHandler* aCommunicationProtocolHandler)
    : QWidget(aParent), iUi(new Ui_SiteManagerForm),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler), iModel(new IdListModel(this)),
      iEditedId(-1)
{
    iUi->setupUi(this);
    iUi->listView->setModel(iModel);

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
    delete iUi;
}

void SiteManagerForm::SetFormAccess(FormAccess aFormAccess)
{
    bool const enabled = aFormAccess == EFullFormAccess;
    for (QLineEdit* edit : {iUi->nameEdit, iUi->addressEdit, iUi->portEdit, iUi->usernameEdit,
                            iUi->passwordEdit}) {
        if (!enabled)
            edit->clear();
        edit->setEnabled(enabled);
    }
    iUi->saveButton->setVisible(enabled);
    iUi->deleteButton->setVisible(enabled);
}

void SiteManagerForm::receiveSitesSlot(QList<UISite> aSiteList)
{
    iSites = aSiteList;
    qDebug() << "SiteManagerForm::receiveSitesSlot";
    QList<QPair<QString, int>> rows;
    for (const UISite& site : iSites)
        rows.append({site.iName, site.iId});
    iModel->setRows(rows);

    // The row being edited is current again, and the editor keeps what the
    // user typed (activatedSlot leaves the row being edited alone). A row
    // that is gone leaves nothing to save to.
    if (iEditedId >= 0 && !iModel->selectId(iUi->listView, iEditedId))
        closeEditor();
}

void SiteManagerForm::addSiteSlot()
{
    iCommunicationProtocolHandler->settingGetSites();
}

void SiteManagerForm::activatedSlot(QModelIndex)
{
    QModelIndex const current = iUi->listView->currentIndex();
    if (!current.isValid())
        return;
    int const id = IdListModel::idAt(current);
    if (id == iEditedId && iUi->nameEdit->isEnabled())
        return;
    for (const UISite& site : iSites) {
        if (site.iId != id)
            continue;
        iEditedId = id;
        iUi->nameEdit->setText(site.iName);
        iUi->addressEdit->setText(site.iAddress);
        iUi->portEdit->setText(QString::number(site.iPort));
        iUi->usernameEdit->setText(site.iUsername);
        // The server sends no password; an empty field keeps the stored one.
        iUi->passwordEdit->clear();
        iUi->passwordEdit->setPlaceholderText(tr(KPasswordUnchanged));
        SetFormAccess(EFullFormAccess);
        return;
    }
}

void SiteManagerForm::saveSiteSlot()
{
    iCommunicationProtocolHandler->settingAddSite(
        iUi->nameEdit->text(), iUi->addressEdit->text(),
        SettingsRules::portFromText(iUi->portEdit->text()), iUi->usernameEdit->text(),
        iUi->passwordEdit->text(), iEditedId);
    closeEditor();
    iUi->newButton->setEnabled(true);
}

void SiteManagerForm::newSiteSlot()
{
    iEditedId = -1;
    iUi->nameEdit->setText(QStringLiteral("<new>"));
    iUi->addressEdit->setText(QStringLiteral("0.0.0.0"));
    iUi->portEdit->setText(QStringLiteral("25000"));
    iUi->usernameEdit->setText(QStringLiteral("<name>"));
    // A new site has no stored password to keep.
    iUi->passwordEdit->clear();
    iUi->passwordEdit->setPlaceholderText(QString());
    SetFormAccess(EFullFormAccess);
    iUi->listView->setCurrentIndex(QModelIndex());
    iUi->newButton->setEnabled(false);
}

void SiteManagerForm::deleteSiteSlot()
{
    QModelIndex const current = iUi->listView->currentIndex();
    if (!current.isValid())
        return;
    iCommunicationProtocolHandler->settingRemoveSite(IdListModel::idAt(current));
    closeEditor();
}

void SiteManagerForm::siteRemovedSlot()
{
    iCommunicationProtocolHandler->settingGetSites();
}

void SiteManagerForm::closeEditor()
{
    iEditedId = -1;
    SetFormAccess(ENoFormAccess);
    // With no row current, a click on the row just saved or removed loads it
    // again.
    iUi->listView->setCurrentIndex(QModelIndex());
}
