#include "settingsdialog.h"

#include <QEvent>

#include "settingsmanagerform.h"
#include "sharemanagerform.h"
#include "sitemanagerform.h"
#include "ui_settingsdialog.h"
#include "usermanagerform.h"

namespace {
// The dialog's size, grown only where the fonts need more room.
const QSize KDialogSize(449, 345);
} // namespace

SettingsDialog::SettingsDialog(QWidget* aParent,
                               CommunicationProtocolHandler* aCommunicationProtocolHandler)
    : QDialog(aParent), iUi(new Ui_SettingsDialog), iShareManagerForm(nullptr),
      iUserManagerForm(nullptr), iCommunicationProtocolHandler(aCommunicationProtocolHandler),
      iSiteManagerForm(nullptr), iSettingsManagerForm(nullptr)
{
    iUi->setupUi(this);

    // Each tab asks for its data as it is made: sites, shares, users, then
    // the server's properties.
    iSiteManagerForm = new SiteManagerForm(this, iCommunicationProtocolHandler);
    iShareManagerForm = new ShareManagerForm(iCommunicationProtocolHandler, this);
    iUserManagerForm = new UserManagerForm(iCommunicationProtocolHandler, this);
    iSettingsManagerForm = new SettingsManagerForm(this, iCommunicationProtocolHandler);

    // The designer's placeholder pages go; the generated texts then find no
    // page of theirs on a language change.
    delete iUi->tab;
    iUi->tab = nullptr;
    delete iUi->tab_2;
    iUi->tab_2 = nullptr;
    iUi->tabWidget->clear();
    iUi->tabWidget->addTab(iSiteManagerForm, tr("Sites"));
    iUi->tabWidget->addTab(iShareManagerForm, tr("Shares"));
    iUi->tabWidget->addTab(iUserManagerForm, tr("Users"));
    iUi->tabWidget->addTab(iSettingsManagerForm, tr("Properties"));
    iUi->tabWidget->setCurrentIndex(0);

    setFixedSize(KDialogSize.expandedTo(minimumSizeHint()));
}

SettingsDialog::~SettingsDialog()
{
    delete iUi;
}

void SettingsDialog::changeEvent(QEvent* aEvent)
{
    QDialog::changeEvent(aEvent);
    if (aEvent->type() == QEvent::LanguageChange)
        iUi->retranslateUi(this);
}
