#include "net/socketserverbase.h"

#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/sslcertificategenerator.h"

#include <QDebug>
#include <QSslSocket>

namespace {
// Debian's OpenSSL refuses smaller RSA keys at its default security level.
const unsigned short KKeyBits = 2048;
} // namespace

SocketServerBase::SocketServerBase(QObject* parent) : QTcpServer(parent)
{
    qDebug() << "SocketServer::SocketServer";
    if (!QSslSocket::supportsSsl())
        qFatal("SSL dll's not available!");
    m_certificateGenerator = new SslCertificateGenerator(KKeyBits);
    m_certificateGenerator->Generate();
}

SocketServerBase::~SocketServerBase()
{
    qDebug() << "SocketServer[" << m_port << "]::~SocketServer";
    // Sessions and sockets must not call back into a half-destroyed server.
    const QList<ServerSessionBase*> sessions = m_sessions;
    m_sessions.clear();
    for (ServerSessionBase* session : sessions) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    const QList<Socket*> pending = m_pendingSockets;
    m_pendingSockets.clear();
    for (Socket* socket : pending) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    close();
    delete m_certificateGenerator;
}

bool SocketServerBase::start(int port)
{
    m_port = port;
    // AnyIPv4: a dual-stack listener would show IPv4 peers as "::ffff:...".
    if (port < 0 || port > 65535 || !listen(QHostAddress::AnyIPv4, quint16(port))) {
        qDebug() << "Failed to start server, port " << port << " busy?";
        return false;
    }
    return true;
}

bool SocketServerBase::startLocal()
{
    const bool listening = listen(QHostAddress::LocalHost, 0);
    m_port = serverPort();
    if (!listening)
        qDebug() << "Failed to start local server";
    return listening;
}

int SocketServerBase::port() const
{
    return m_port;
}

void SocketServerBase::sessionAdded(ServerSessionBase*) {}

void SocketServerBase::sessionRemoved(ServerSessionBase*) {}

bool SocketServerBase::authenticateConnection(const QHostAddress&)
{
    return true;
}

void SocketServerBase::incomingConnection(qintptr socketDescriptor)
{
    qDebug() << "SocketServer[" << m_port << "]::incomingConnection(" << socketDescriptor << ")";
    Socket* socket = new Socket;
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        qDebug() << "SocketServer: could not adopt descriptor" << socketDescriptor
                 << socket->errorString();
        delete socket;
        return;
    }
    if (!authenticateConnection(socket->peerAddress())) {
        qDebug() << "SocketServer: refused connection from" << socket->peerAddress().toString();
        delete socket;
        return;
    }
    qDebug() << " setSocketDescriptor success";

    connect(socket, &Socket::ReallyConnected, this,
            &SocketServerBase::HandleEncryptedConnectionComplete);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SocketServerBase::HandleSocketError);
    m_pendingSockets.append(socket);
    socket->StartEncryption(m_certificateGenerator->PrivateKey(),
                            m_certificateGenerator->LocalCertificate());
}

void SocketServerBase::HandleEncryptedConnectionComplete()
{
    qDebug() << "SocketServer[" << m_port << "]::HandleEncryptedConnectionComplete()";
    Socket* socket = qobject_cast<Socket*>(sender());
    if (!socket || !m_pendingSockets.removeOne(socket)) {
        qDebug() << "SocketServer: handshake completion from a socket that is not pending, ignored";
        return;
    }
    // From now on the socket and its errors belong to the session.
    disconnect(socket, nullptr, this, nullptr);

    ServerSessionBase* session = createSession(socket);
    if (!session) {
        qDebug() << "SocketServer: no session was created, dropping the connection";
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Queued, so a session is never deleted while it is still emitting.
    connect(session, SIGNAL(Disconnected()), this, SLOT(SessionDisconnectedSlot()),
            Qt::QueuedConnection);
    m_sessions.append(session);
    sessionAdded(session);
    qDebug() << "Server[" << m_port << "] has " << m_sessions.size() << " active sessions";
}

void SocketServerBase::HandleSocketError(QAbstractSocket::SocketError error)
{
    qDebug() << "SocketServer[" << m_port << "]::HandleSocketError()" << error;
    Socket* socket = qobject_cast<Socket*>(sender());
    if (!socket)
        return;
    m_pendingSockets.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    // The socket is still inside its own signal.
    socket->deleteLater();
}

void SocketServerBase::SessionDisconnectedSlot()
{
    qDebug() << "A session was disconnected from the server. Deleting it from the list";
    ServerSessionBase* session = qobject_cast<ServerSessionBase*>(sender());
    if (!session || !m_sessions.removeOne(session))
        return;
    sessionRemoved(session);
    disconnect(session, nullptr, this, nullptr);
    delete session;
    qDebug() << "Server[" << m_port << "] has " << m_sessions.size() << " active sessions and "
             << m_pendingSockets.size() << " pending connections";
}

QString SocketServerBase::localCertificate() const
{
    return m_certificateGenerator->LocalCertificate();
}
