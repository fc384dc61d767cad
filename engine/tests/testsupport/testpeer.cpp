/*
 * Runs a Server on the loopback address; Stop destroys it but keeps iPort, so Start(Port()) brings
 * the peer back.
 */
#include "testsupport/testpeer.h"

#include "serving/server.h"

#include <QHostAddress>

TestPeer::TestPeer(AuthenticationManager& aAuthentication, const QStringList& aFolders)
    : iAuthentication(aAuthentication)
{
    for (const QString& folder : aFolders)
        iShares.AddDirToSharedFolders(folder);
}

// Defined here because unique_ptr needs the complete Server to delete it.
TestPeer::~TestPeer() = default;

bool TestPeer::Start(int aPort)
{
    iServer = std::make_unique<Server>(iShares, iAuthentication);
    if (!iServer->listen(QHostAddress::LocalHost, quint16(aPort)))
        return false;
    iPort = iServer->serverPort();
    return true;
}

void TestPeer::Stop()
{
    iServer.reset();
}
