#include "net/socketserverbase.h"

#include "net/handshakepool.h"
#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/sslcertificategenerator.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QSslSocket>

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <sys/socket.h>

namespace {
// Debian's OpenSSL refuses smaller RSA keys at its default security level.
const unsigned short KKeyBits = 2048;
// Accepts per wake-up, so that a burst of connections does not starve the
// connections already being served.
const int KMaxAcceptsPerWakeUp = 64;
// Connections waiting for admission at once that make a flood, after which
// freed memory is given back.
const int KTrimAfterWaiting = 16;
} // namespace

SocketServerBase::SocketServerBase(QObject* parent)
    : QTcpServer(parent), m_handshakePool(std::make_unique<HandshakePool>())
{
    qDebug() << "SocketServer::SocketServer";
    if (!QSslSocket::supportsSsl())
        qFatal("SSL dll's not available!");
    m_certificateGenerator = new SslCertificateGenerator(KKeyBits);
    m_certificateGenerator->Generate();
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(KDefaultAcceptPauseMs);
    connect(&m_acceptPause, &QTimer::timeout, this, &SocketServerBase::ResumeAcceptingSlot);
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
    m_admissionTimers.clear();
    // Before the descriptor it watches is closed.
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    close();
    delete m_certificateGenerator;
    // Steps of handshakes abandoned above still finish on the pool.
    m_handshakePool.reset();
}

bool SocketServerBase::start(int port)
{
    m_port = port;
    // AnyIPv4: a dual-stack listener would show IPv4 peers as "::ffff:...".
    if (port < 0 || port > 65535 || !listen(QHostAddress::AnyIPv4, quint16(port))) {
        qDebug() << "Failed to start server, port " << port << " busy?";
        return false;
    }
    TakeOverAccepting();
    return true;
}

bool SocketServerBase::startLocal()
{
    const bool listening = listen(QHostAddress::LocalHost, 0);
    m_port = serverPort();
    if (!listening)
        qDebug() << "Failed to start local server";
    else
        TakeOverAccepting();
    return listening;
}

void SocketServerBase::setAdmissionTimeLimit(int aMs)
{
    m_admissionTimeLimitMs = aMs;
}

void SocketServerBase::setAcceptPause(int aMs)
{
    m_acceptPause.setInterval(aMs);
}

void SocketServerBase::TakeOverAccepting()
{
    // Qt's own accept loop retries an accept that fails for want of
    // descriptors at once and for ever, at full CPU, without a word; this
    // one rests instead. Qt's notifier stays off for good.
    pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this,
            &SocketServerBase::AcceptPendingConnections);
    m_acceptNotifier->setEnabled(true);
}

void SocketServerBase::AcceptPendingConnections()
{
    for (int i = 0; i < KMaxAcceptsPerWakeUp; ++i) {
        const int descriptor =
            ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            if (m_acceptPaused) {
                qWarning() << "SocketServer[" << m_port << "]: accepting connections again";
                m_acceptPaused = false;
            }
            incomingConnection(descriptor);
            continue;
        }
        const int error = errno;
        switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            // Only that one peer is gone.
            continue;
        default:
            break;
        }
        // Out of descriptors (EMFILE, ENFILE) or memory: the connection stays
        // queued in the kernel until descriptors are free again.
        if (!m_acceptPaused) {
            qWarning() << "SocketServer[" << m_port << "]: cannot accept a connection:"
                       << std::strerror(error) << "- pausing accepting for"
                       << m_acceptPause.interval() << "ms at a time";
            m_acceptPaused = true;
        }
        m_acceptNotifier->setEnabled(false);
        m_acceptPause.start();
        return;
    }
}

void SocketServerBase::ResumeAcceptingSlot()
{
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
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
    // The socket closes the descriptor also when it cannot adopt it.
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
    QTimer* admission = new QTimer(this);
    admission->setSingleShot(true);
    connect(admission, &QTimer::timeout, this, [this, admission] { AdmissionTimeExpired(admission); });
    m_admissionTimers.insert(socket, admission);
    admission->start(m_admissionTimeLimitMs);
    if (m_admissionTimers.size() >= KTrimAfterWaiting)
        m_trimDue = true;
    socket->StartEncryption(m_certificateGenerator->PrivateKey(),
                            m_certificateGenerator->LocalCertificate(), m_handshakePool.get());
}

void SocketServerBase::AdmissionSettled()
{
    if (!m_admissionTimers.isEmpty() || !m_trimDue)
        return;
    // What a flood of connections took stays with the process otherwise:
    // freed TLS buffers are scattered over the heap and the pool's arenas.
    m_trimDue = false;
    malloc_trim(0);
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

    QTimer* admission = m_admissionTimers.take(socket);
    ServerSessionBase* session = createSession(socket);
    if (!session) {
        qDebug() << "SocketServer: no session was created, dropping the connection";
        delete admission;
        AdmissionSettled();
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The handshake's time counts: the limit runs on from the accept.
    if (admission)
        m_admissionTimers.insert(session, admission);
    connect(session, &ServerSessionBase::Admitted, this, &SocketServerBase::SessionAdmittedSlot);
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
    DropAdmissionTimer(socket);
    disconnect(socket, nullptr, this, nullptr);
    // The socket is still inside its own signal.
    socket->deleteLater();
}

void SocketServerBase::SessionDisconnectedSlot()
{
    qDebug() << "A session was disconnected from the server. Deleting it from the list";
    ServerSessionBase* session = qobject_cast<ServerSessionBase*>(sender());
    DropAdmissionTimer(session);
    if (!session || !m_sessions.removeOne(session))
        return;
    sessionRemoved(session);
    disconnect(session, nullptr, this, nullptr);
    delete session;
    qDebug() << "Server[" << m_port << "] has " << m_sessions.size() << " active sessions and "
             << m_pendingSockets.size() << " pending connections";
}

void SocketServerBase::SessionAdmittedSlot()
{
    DropAdmissionTimer(sender());
}

void SocketServerBase::DropAdmissionTimer(QObject* aConnection)
{
    if (QTimer* timer = m_admissionTimers.take(aConnection)) {
        delete timer;
        AdmissionSettled();
    }
}

void SocketServerBase::AdmissionTimeExpired(QTimer* aTimer)
{
    QObject* connection = m_admissionTimers.key(aTimer);
    m_admissionTimers.remove(connection);
    // Inside its own signal.
    aTimer->deleteLater();
    AdmissionSettled();
    Socket* socket = qobject_cast<Socket*>(connection);
    if (socket && m_pendingSockets.removeOne(socket)) {
        qDebug() << "SocketServer[" << m_port << "]: connection from"
                 << socket->peerAddress().toString() << "did not finish its handshake within"
                 << m_admissionTimeLimitMs << "ms, closing";
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        return;
    }
    ServerSessionBase* session = qobject_cast<ServerSessionBase*>(connection);
    if (!session || !m_sessions.removeOne(session))
        return;
    qDebug() << "SocketServer[" << m_port << "]: a session was not admitted within"
             << m_admissionTimeLimitMs << "ms (no login or request), closing it";
    sessionRemoved(session);
    disconnect(session, nullptr, this, nullptr);
    delete session;
}

QString SocketServerBase::localCertificate() const
{
    return m_certificateGenerator->LocalCertificate();
}
