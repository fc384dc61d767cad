#ifndef REDIRECTEDLINK_H
#define REDIRECTEDLINK_H

#include "serverconnectionhandler.h"

class FakeAdminServer;
class ServerManager;

// A link whose built-in server is another one than a server manager's: the
// fake administration server, or any port, token and certificate digest, to
// show what the built-in link accepts.
class RedirectedLink : public ServerConnectionHandler
{
public:
    // aManager, when given, is the built-in server's manager whose state the
    // link follows; its port, token and certificate are not used.
    explicit RedirectedLink(const FakeAdminServer& aServer, ServerManager* aManager = nullptr);
    RedirectedLink(quint16 aPort, const QByteArray& aToken, const QByteArray& aCertificateSha256,
                   ServerManager* aManager = nullptr);

protected:
    BuiltInServer builtInServer() const override;

private:
    BuiltInServer iServer;
};

#endif // REDIRECTEDLINK_H
