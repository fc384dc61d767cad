#include "redirectedlink.h"

#include <QCryptographicHash>

#include "fakeadminserver.h"

RedirectedLink::RedirectedLink(const FakeAdminServer& aServer)
    : RedirectedLink(aServer.port(), aServer.token(),
                     aServer.certificate().digest(QCryptographicHash::Sha256))
{
}

RedirectedLink::RedirectedLink(quint16 aPort, const QByteArray& aToken,
                               const QByteArray& aCertificateSha256)
    : ServerConnectionHandler(nullptr)
{
    iServer.iPort = aPort;
    iServer.iToken = aToken;
    iServer.iCertificateSha256 = aCertificateSha256;
}

ServerConnectionHandler::BuiltInServer RedirectedLink::builtInServer() const
{
    return iServer;
}
