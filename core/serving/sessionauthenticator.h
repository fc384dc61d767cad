#ifndef SESSIONAUTHENTICATOR_H
#define SESSIONAUTHENTICATOR_H

#include <QString>

// What a serving session asks about a login: whether the user name and the
// password as the peer sent it belong to an account.
class SessionAuthenticator
{
public:
    virtual bool AuthenticateUser(QString const& aUsername, QString const& aPassword) = 0;

protected:
    // Sessions never own their authenticator, so it is never deleted through here.
    ~SessionAuthenticator() = default;
};

#endif // SESSIONAUTHENTICATOR_H
