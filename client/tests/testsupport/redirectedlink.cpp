/*
 * Gives the connection handler a fixed port, token and certificate digest as its built-in server.
 * Both constructors fill iServer, the first with a fake server's values, and the override hands it
 * out.
 */
#include "redirectedlink.h"

#include <QCryptographicHash>

#include "fakeadminserver.h"

RedirectedLink::RedirectedLink(const FakeAdminServer& aServer, ServerManager* aManager)
    : RedirectedLink(aServer.port(), aServer.token(),
                     aServer.certificate().digest(QCryptographicHash::Sha256), aManager)
{
}

RedirectedLink::RedirectedLink(quint16 aPort, const QByteArray& aToken,
                               const QByteArray& aCertificateSha256, ServerManager* aManager)
    : ServerConnectionHandler(aManager)
{
    // Copied once, so a token set on the fake server later does not reach this link.
    iServer.iPort = aPort;
    iServer.iToken = aToken;
    iServer.iCertificateSha256 = aCertificateSha256;
}

ServerConnectionHandler::BuiltInServer RedirectedLink::builtInServer() const
{
    return iServer;
}
