#include "settingsmanagerform.h"

#include <QDebug>
#include <QEvent>

#include "communicationprotocolhandler.h"
#include "settingsrules.h"
#include "ui_settingsmanagerform.h"

SettingsManagerForm::SettingsManagerForm(QWidget* aParent,
                                         CommunicationProtocolHandler* aCommunicationProtocolHandler)
    : QWidget(aParent), iUi(new Ui_SettingsManagerForm),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler)
{
    iUi->setupUi(this);
    // Nothing to save until the server has said what it holds.
    iUi->saveButton->setEnabled(false);
    iUi->messageLabel->hide();

    connect(iUi->saveButton, &QPushButton::clicked, this, &SettingsManagerForm::saveButtonClicked);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingServerPropertiesReceived,
            this, &SettingsManagerForm::serverPropertiesReceived);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingServerPropertiesSet,
            this, &SettingsManagerForm::serverPropertiesSet);

    iCommunicationProtocolHandler->settingGetServerProperties();
}

SettingsManagerForm::~SettingsManagerForm()
{
    delete iUi;
}

void SettingsManagerForm::changeEvent(QEvent* aEvent)
{
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::LanguageChange)
        iUi->retranslateUi(this);
}

void SettingsManagerForm::saveButtonClicked()
{
    int const port = iUi->spinBox->value();
    QString const path = iUi->lineEdit->text();
    QString const problem = SettingsRules::serverPropertiesProblem(port, path);
    if (!problem.isEmpty()) {
        qDebug() << "SettingsManagerForm::saveButtonClicked: refused:" << problem;
        showMessage(problem);
        return;
    }
    showMessage(QString());
    // Offered again once the server's answer has been read back.
    iUi->saveButton->setEnabled(false);
    iCommunicationProtocolHandler->settingSetServerProperties(path, port);
}

void SettingsManagerForm::serverPropertiesReceived(UIServerProperties aServerProperties)
{
    // A fault or a malformed reply arrives as port 0 and an empty path; it
    // tells nothing of what the server holds, so the fields keep their text.
    if (!SettingsRules::serverPropertiesProblem(aServerProperties.iPort,
                                                aServerProperties.iDownloadPath)
             .isEmpty()) {
        qDebug() << "SettingsManagerForm::serverPropertiesReceived: no usable properties in the reply";
        iUi->saveButton->setEnabled(false);
        showMessage(tr("The server did not send its properties."));
        return;
    }
    iUi->spinBox->setValue(aServerProperties.iPort);
    iUi->lineEdit->setText(aServerProperties.iDownloadPath);
    iUi->saveButton->setEnabled(true);
    showMessage(QString());
}

void SettingsManagerForm::serverPropertiesSet()
{
    // The reply's result is not read: the values read back show what the
    // server kept.
    iCommunicationProtocolHandler->settingGetServerProperties();
}

void SettingsManagerForm::showMessage(const QString& aText)
{
    iUi->messageLabel->setText(aText);
    iUi->messageLabel->setVisible(!aText.isEmpty());
}
