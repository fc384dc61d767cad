/*
 * Takes connections and leaves them unanswered: with EAfterHandshake the server base carries on
 * and gets a SilentSession, otherwise the bare descriptor is held in a QTcpSocket until the peer
 * is destroyed.
 */
#include "testsupport/silentpeer.h"

#include "net/socket.h"

#include <QTcpSocket>

SilentSession::SilentSession(Socket* aSocket) : iSocket(aSocket)
{
    connect(aSocket, &QAbstractSocket::disconnected, this, &SilentSession::Disconnected);
}

SilentSession::~SilentSession()
{
    // Deleting an open socket can emit disconnected, which must not reach a session being
    // destroyed.
    disconnect(iSocket, nullptr, this, nullptr);
    delete iSocket;
}

SilentPeer::SilentPeer(TMode aMode) : iMode(aMode)
{
    // Silent for longer than any test waits.
    setAdmissionTimeLimit(3600 * 1000);
}

SilentPeer::~SilentPeer()
{
    qDeleteAll(iHeld);
}

bool SilentPeer::Start()
{
    return startLocal();
}

void SilentPeer::incomingConnection(qintptr aDescriptor)
{
    ++iAttempts;
    if (iMode == EAfterHandshake) {
        SocketServerBase::incomingConnection(aDescriptor);
        return;
    }
    QTcpSocket* socket = new QTcpSocket;
    socket->setSocketDescriptor(aDescriptor);
    iHeld.append(socket);
}

ServerSessionBase* SilentPeer::createSession(Socket* aSocket)
{
    return new SilentSession(aSocket);
}
