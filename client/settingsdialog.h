#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>

class CommunicationProtocolHandler;
class SettingsManagerForm;
class ShareManagerForm;
class SiteManagerForm;
class Ui_SettingsDialog;
class UserManagerForm;

// The administered server's settings, one tab each: sites, shared folders,
// user accounts and the server's own properties. Each tab talks to the
// server itself, with its own buttons; the dialog sends nothing and "Close"
// only closes it.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(QWidget* aParent, CommunicationProtocolHandler* aCommunicationProtocolHandler);
    ~SettingsDialog() override;

protected:
    void changeEvent(QEvent* aEvent) override;

private:
    Ui_SettingsDialog* iUi;
    ShareManagerForm* iShareManagerForm;
    UserManagerForm* iUserManagerForm;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    SiteManagerForm* iSiteManagerForm;
    SettingsManagerForm* iSettingsManagerForm;
};

#endif // SETTINGSDIALOG_H
