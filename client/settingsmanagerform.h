#ifndef SETTINGSMANAGERFORM_H
#define SETTINGSMANAGERFORM_H

#include <QWidget>

#include "uiserverproperties.h"

class CommunicationProtocolHandler;
class Ui_SettingsManagerForm;

// The "Properties" tab: the server's peer port and download folder. "Save"
// is offered only while the tab shows what the server last sent, and sends
// only a port of 1-65535 and a non-empty path.
class SettingsManagerForm : public QWidget
{
    Q_OBJECT

public:
    SettingsManagerForm(QWidget* aParent, CommunicationProtocolHandler* aCommunicationProtocolHandler);
    ~SettingsManagerForm() override;

protected:
    void changeEvent(QEvent* aEvent) override;

private slots:
    void saveButtonClicked();
    void serverPropertiesReceived(UIServerProperties aServerProperties);
    void serverPropertiesSet();

private:
    void showMessage(const QString& aText);

    Ui_SettingsManagerForm* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
};

#endif // SETTINGSMANAGERFORM_H
