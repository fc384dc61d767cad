#ifndef CLIENT_H
#define CLIENT_H

#include <QMetaType>
#include <QString>

class QDataStream;

// One user account that may log in to this node: a user name, the stored
// password form (never the plain password) and a record id (-1 = none).
//
// New passwords are stored as "pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (base64 salt and hash). Accounts written by earlier versions hold a salt-less
// SHA-1 form; it is still accepted at login so that such accounts keep
// working, and HasLegacyPasswordForm() tells the caller to store it anew.
class Client
{
public:
    Client();
    Client(QString const& aUsername, QString const& aPassword, int aId);

    QString const& Username() const { return iUsername; }
    // The stored password form.
    QString const& Password() const { return iPassword; }
    int Id() const { return iId; }

    void SetUsername(QString const& aUsername);
    void SetId(int aId);
    // Stores the salted form of the plain password given.
    void SetPassword(QString const& aPassword);

    bool hasId() const { return iId != -1; }

    // True when the plain password matches the stored form. An account with an
    // empty user name or an empty stored form never matches.
    bool IsPasswordEqual(QString const& aPassword) const;
    // True when the stored form is the older salt-less kind.
    bool HasLegacyPasswordForm() const;

    // Records are identified by their id alone.
    bool operator==(Client const& aOther) const { return iId == aOther.iId; }

    // The salt-less form of earlier versions: the SHA-1 digest of the UTF-8
    // password, cut at its first zero byte, one Latin-1 character per byte.
    static QString LegacyPasswordForm(QString const& aPassword);

private:
    bool IsSaltedPasswordEqual(QString const& aPassword) const;

    QString iUsername;
    QString iPassword;
    int iId;

    friend QDataStream& operator>>(QDataStream& aStream, Client& aClient);
};

// The stream form holds the user name and the stored password form; the id is
// not written, and reading leaves it as it was.
QDataStream& operator<<(QDataStream& aStream, Client const& aClient);
QDataStream& operator>>(QDataStream& aStream, Client& aClient);

Q_DECLARE_METATYPE(Client)

#endif // CLIENT_H
