#ifndef REDIRECTEDLINK_H
#define REDIRECTEDLINK_H

#include "serverconnectionhandler.h"

class FakeAdminServer;

// A link whose built-in server is another one than a server manager's: the
// fake administration server, or any port, token and certificate digest, to
// show what the built-in link accepts.
class RedirectedLink : public ServerConnectionHandler
{
public:
    explicit RedirectedLink(const FakeAdminServer& aServer);
    RedirectedLink(quint16 aPort, const QByteArray& aToken, const QByteArray& aCertificateSha256);

protected:
    BuiltInServer builtInServer() const override;

private:
    BuiltInServer iServer;
};

#endif // REDIRECTEDLINK_H
