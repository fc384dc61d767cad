#ifndef REMOTEADMINDIALOG_H
#define REMOTEADMINDIALOG_H

#include <QDialog>
#include <QString>

class Ui_RemoteAdminDialog;

// Asks for the server program to administer: address and port, the token
// its administration requests must carry, and optionally the SHA-256
// fingerprint its certificate must have. Only collects the values; the main
// window connects. Nothing of it is stored.
class RemoteAdminDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RemoteAdminDialog(QWidget* aParent = nullptr);
    ~RemoteAdminDialog() override;

    // Exactly as typed: neither trimmed nor checked.
    QString address() const;
    int port() const;
    // Without surrounding white space, which a pasted token easily brings.
    QString token() const;
    // Empty when none was given.
    QString certificateSha256() const;

private:
    Ui_RemoteAdminDialog* iUi;
};

#endif // REMOTEADMINDIALOG_H
