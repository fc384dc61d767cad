#ifndef SESSIONAUTHENTICATOR_H
#define SESSIONAUTHENTICATOR_H

#include <QString>

#include <functional>

class QObject;

// What a serving session asks about a login: whether the user name and the
// password as the peer sent it belong to an account. The check is costly, so
// it runs elsewhere and answers later.
class SessionAuthenticator
{
public:
    // Starts the check; aDone runs once with the answer, queued to the event
    // loop of aReceiver's thread, and never when aReceiver is gone by then.
    virtual void AuthenticateUserLater(QString const& aUsername, QString const& aPassword,
                                       QObject* aReceiver, std::function<void(bool)> aDone) = 0;

protected:
    // Sessions never own their authenticator, so it is never deleted through here.
    ~SessionAuthenticator() = default;
};

#endif // SESSIONAUTHENTICATOR_H
