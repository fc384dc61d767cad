/*
 * Reads the values straight from the form's widgets when asked and keeps no copy, so the getters
 * must be called while the dialog still exists.
 */
#include "remoteadmindialog.h"

#include "ui_remoteadmindialog.h"

RemoteAdminDialog::RemoteAdminDialog(QWidget* aParent)
    : QDialog(aParent), iUi(new Ui_RemoteAdminDialog)
{
    iUi->setupUi(this);
}

RemoteAdminDialog::~RemoteAdminDialog()
{
    delete iUi;
}

QString RemoteAdminDialog::address() const
{
    return iUi->addressLineEdit->text();
}

int RemoteAdminDialog::port() const
{
    return iUi->portSpinBox->value();
}

QString RemoteAdminDialog::token() const
{
    return iUi->tokenLineEdit->text().trimmed();
}

QString RemoteAdminDialog::certificateSha256() const
{
    return iUi->certificateLineEdit->text().trimmed();
}
