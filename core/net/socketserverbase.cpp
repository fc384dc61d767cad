#include "net/socketserverbase.h"

#include "net/handshakepool.h"
#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/sslcertificategenerator.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QSslSocket>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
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
// Descriptors kept free of pending connections: established sessions, their
// files, the logs and the other listening server.
const int KDescriptorReserve = 512;
const int KMinPendingTotal = 16;
// Connections the kernel completes before they are accepted. Qt's 50 fill
// within a burst of a few milliseconds, after which the kernel drops the
// handshakes of newcomers as well, and each costs its client a second.
const int KListenBacklog = 1024;

// A share of the process's descriptors for the pending connections of one
// server; the other listening server may take as many.
int DefaultPendingTotal()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SocketServerBase::KMaxPendingTotal;
    const qint64 room = (qint64(limit.rlim_cur) - KDescriptorReserve) / 4;
    return int(qBound(qint64(KMinPendingTotal), room, qint64(SocketServerBase::KMaxPendingTotal)));
}

const char* const KLineNames[] = {"accepted",     "refused by address", "failed their handshake",
                                  "established",  "disconnected",      "expired unadmitted",
                                  "closed for room"};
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
    m_pendingTotal = DefaultPendingTotal();
    setListenBacklogSize(KListenBacklog);
    m_admissionTimer.setSingleShot(true);
    connect(&m_admissionTimer, &QTimer::timeout, this, &SocketServerBase::AdmissionTimeExpired);
    m_clock.start();
    m_lineSummary.setSingleShot(true);
    connect(&m_lineSummary, &QTimer::timeout, this, &SocketServerBase::WriteLineSummary);
}

SocketServerBase::~SocketServerBase()
{
    qDebug() << "SocketServer[" << m_port << "]::~SocketServer";
    // Sessions and sockets must not call back into a half-destroyed server.
    const QSet<ServerSessionBase*> sessions = m_sessions;
    m_sessions.clear();
    for (ServerSessionBase* session : sessions) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    const QSet<Socket*> pending = m_pendingSockets;
    m_pendingSockets.clear();
    for (Socket* socket : pending) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    m_admission = AdmissionQueue();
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
    // Port 0 lets the system pick a free port, which serverPort() then reports; it reports 0 when
    // listening failed.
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

void SocketServerBase::setPendingLimits(int aPerAddress, int aTotal)
{
    m_pendingPerAddress = qMax(1, aPerAddress);
    m_pendingTotal = qMax(1, aTotal);
}

void SocketServerBase::TakeOverAccepting()
{
    // Qt's own accept loop retries an accept that fails for want of
    // descriptors at once and for ever, at full CPU, without a word; this
    // one rests instead. Qt's notifier stays off for good.
    pauseAccepting();
    // Needs the listening descriptor, so this method may run only after listen() has succeeded.
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this,
            &SocketServerBase::AcceptPendingConnections);
    m_acceptNotifier->setEnabled(true);
}

void SocketServerBase::AcceptPendingConnections()
{
    // When the limit ends the loop, the notifier is still enabled. Connections left in the queue
    // keep the descriptor readable, so the event loop calls this again after serving others.
    for (int i = 0; i < KMaxAcceptsPerWakeUp; ++i) {
        // SOCK_NONBLOCK keeps reads and writes from stalling the event loop, and SOCK_CLOEXEC
        // keeps the descriptor out of programs that this process starts.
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
        // Saved at once, because later calls, logging included, may overwrite errno.
        const int error = errno;
        switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, as equal ones would be duplicate case labels.
        case EWOULDBLOCK:
#endif
            // The queue is empty; the notifier wakes this method for the next connection.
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
            // Stays set through all retries until an accept succeeds, so a shortage that lasts for
            // many pauses is logged once when it begins and once when it ends.
            m_acceptPaused = true;
        }
        // The waiting connection keeps the descriptor readable, so an enabled notifier would fire
        // again at once. The timer turns it back on.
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
    Socket* socket = new Socket;
    // The socket closes the descriptor also when it cannot adopt it.
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        if (WriteConnectionLine(ConnectionLine::Refused))
            qDebug() << "SocketServer[" << m_port << "]: could not adopt descriptor"
                     << socketDescriptor << socket->errorString();
        delete socket;
        return;
    }
    const QHostAddress from = socket->peerAddress();
    if (!authenticateConnection(from)) {
        if (WriteConnectionLine(ConnectionLine::Refused))
            qDebug() << "SocketServer[" << m_port << "]: refused connection from"
                     << from.toString();
        delete socket;
        return;
    }
    if (WriteConnectionLine(ConnectionLine::Accepted))
        qDebug() << "SocketServer[" << m_port << "]::incomingConnection(" << socketDescriptor
                 << ") from" << from.toString() << "setSocketDescriptor success";

    MakeRoomFor(from);
    connect(socket, &Socket::ReallyConnected, this,
            &SocketServerBase::HandleEncryptedConnectionComplete);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SocketServerBase::HandleSocketError);
    // A handshake that goes on is not stale: room comes from silent ones first.
    connect(socket, &Socket::HandshakeAdvanced, this, [this, socket] { m_admission.Touch(socket); });
    m_pendingSockets.insert(socket);
    m_admission.Add(socket, from, m_clock.elapsed() + m_admissionTimeLimitMs);
    ArmAdmissionTimer();
    if (m_admission.Size() >= KTrimAfterWaiting)
        m_trimDue = true;
    socket->StartEncryption(m_certificateGenerator->PrivateKey(),
                            m_certificateGenerator->LocalCertificate(), m_handshakePool.get());
}

void SocketServerBase::MakeRoomFor(const QHostAddress& aFrom)
{
    while (m_admission.CountFrom(aFrom) >= m_pendingPerAddress)
        ClosePending(m_admission.OldestFrom(aFrom), Closing::Evicted);
    while (m_admission.Size() >= m_pendingTotal)
        ClosePending(m_admission.OldestFrom(m_admission.Crowdedest()), Closing::Evicted);
}

void SocketServerBase::ArmAdmissionTimer()
{
    const qint64 next = m_admission.NextDeadline();
    if (next < 0) {
        m_admissionTimer.stop();
        return;
    }
    // Armed for the earliest deadline only; started again when a new
    // connection's deadline comes earlier (the limit was shortened).
    const qint64 wait = qMax<qint64>(0, next - m_clock.elapsed());
    if (!m_admissionTimer.isActive() || m_admissionTimer.remainingTime() > wait)
        m_admissionTimer.start(int(qMin<qint64>(wait, INT_MAX)));
}

void SocketServerBase::AdmissionSettled()
{
    if (m_admission.Size() > 0 || !m_trimDue)
        return;
    // What a flood of connections took stays with the process otherwise:
    // freed TLS buffers are scattered over the heap and the pool's arenas.
    m_trimDue = false;
    malloc_trim(0);
}

void SocketServerBase::HandleEncryptedConnectionComplete()
{
    Socket* socket = qobject_cast<Socket*>(sender());
    if (!socket || !m_pendingSockets.remove(socket)) {
        qDebug() << "SocketServer: handshake completion from a socket that is not pending, ignored";
        return;
    }
    // From now on the socket and its errors belong to the session.
    disconnect(socket, nullptr, this, nullptr);

    ServerSessionBase* session = createSession(socket);
    if (!session) {
        qDebug() << "SocketServer: no session was created, dropping the connection";
        m_admission.Remove(socket);
        AdmissionSettled();
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The handshake's time counts: the limit runs on from the accept.
    m_admission.Replace(socket, session);
    connect(session, &ServerSessionBase::Admitted, this, &SocketServerBase::SessionAdmittedSlot);
    // Queued, so a session is never deleted while it is still emitting.
    connect(session, SIGNAL(Disconnected()), this, SLOT(SessionDisconnectedSlot()),
            Qt::QueuedConnection);
    m_sessions.insert(session);
    sessionAdded(session);
    if (WriteConnectionLine(ConnectionLine::Established)) {
        qDebug() << "SocketServer[" << m_port << "]::HandleEncryptedConnectionComplete()";
        qDebug() << "Server[" << m_port << "] has " << m_sessions.size() << " active sessions";
    }
}

void SocketServerBase::HandleSocketError(QAbstractSocket::SocketError error)
{
    Socket* socket = qobject_cast<Socket*>(sender());
    if (!socket)
        return;
    if (WriteConnectionLine(ConnectionLine::HandshakeFailed))
        qDebug() << "SocketServer[" << m_port << "]::HandleSocketError()" << error
                 << socket->errorString();
    m_pendingSockets.remove(socket);
    DropAdmission(socket);
    disconnect(socket, nullptr, this, nullptr);
    // The socket is still inside its own signal.
    socket->deleteLater();
}

void SocketServerBase::SessionDisconnectedSlot()
{
    ServerSessionBase* session = qobject_cast<ServerSessionBase*>(sender());
    DropAdmission(session);
    if (!session || !m_sessions.remove(session))
        return;
    sessionRemoved(session);
    disconnect(session, nullptr, this, nullptr);
    delete session;
    if (WriteConnectionLine(ConnectionLine::Disconnected)) {
        qDebug() << "A session was disconnected from the server. Deleting it from the list";
        qDebug() << "Server[" << m_port << "] has " << m_sessions.size() << " active sessions and "
                 << m_pendingSockets.size() << " pending connections";
    }
}

void SocketServerBase::SessionAdmittedSlot()
{
    DropAdmission(sender());
}

void SocketServerBase::DropAdmission(QObject* aConnection)
{
    if (m_admission.Remove(aConnection))
        AdmissionSettled();
}

void SocketServerBase::AdmissionTimeExpired()
{
    const qint64 now = m_clock.elapsed();
    while (QObject* connection = m_admission.TakeExpired(now))
        ClosePending(connection, Closing::Expired);
    AdmissionSettled();
    ArmAdmissionTimer();
}

void SocketServerBase::ClosePending(QObject* aConnection, Closing aWhy)
{
    m_admission.Remove(aConnection);
    const bool expired = aWhy == Closing::Expired;
    const ConnectionLine line = expired ? ConnectionLine::Expired : ConnectionLine::Evicted;
    Socket* socket = qobject_cast<Socket*>(aConnection);
    if (socket && m_pendingSockets.remove(socket)) {
        if (WriteConnectionLine(line)) {
            if (expired)
                qDebug() << "SocketServer[" << m_port << "]: connection from"
                         << socket->peerAddress().toString()
                         << "did not finish its handshake within" << m_admissionTimeLimitMs
                         << "ms, closing";
            else
                qDebug() << "SocketServer[" << m_port << "]: closing the oldest pending connection"
                         << "of" << socket->peerAddress().toString()
                         << "to make room for a newer one";
        }
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        return;
    }
    ServerSessionBase* session = qobject_cast<ServerSessionBase*>(aConnection);
    if (!session || !m_sessions.remove(session))
        return;
    if (WriteConnectionLine(line)) {
        if (expired)
            qDebug() << "SocketServer[" << m_port << "]: a session was not admitted within"
                     << m_admissionTimeLimitMs << "ms (no login or request), closing it";
        else
            qDebug() << "SocketServer[" << m_port << "]: closing the oldest session not admitted"
                     << "yet of its address to make room for a newer connection";
    }
    sessionRemoved(session);
    disconnect(session, nullptr, this, nullptr);
    // Outside any signal of the session's own: the admission timer or an accept.
    delete session;
}

bool SocketServerBase::WriteConnectionLine(ConnectionLine aLine)
{
    if (!m_lineSecond.isValid() || m_lineSecond.hasExpired(1000)) {
        m_lineSecond.start();
        std::fill(std::begin(m_linesWritten), std::end(m_linesWritten), 0);
    }
    int& written = m_linesWritten[int(aLine)];
    if (written < KConnectionLinesPerSecond) {
        ++written;
        return true;
    }
    ++m_linesCounted[int(aLine)];
    if (!m_lineSummary.isActive())
        m_lineSummary.start(int(qMax<qint64>(1, 1000 - m_lineSecond.elapsed())));
    return false;
}

void SocketServerBase::WriteLineSummary()
{
    QStringList counts;
    for (int line = 0; line < int(ConnectionLine::Count); ++line) {
        if (m_linesCounted[line] > 0)
            counts << QStringLiteral("%1 %2").arg(m_linesCounted[line]).arg(
                          QLatin1String(KLineNames[line]));
        m_linesCounted[line] = 0;
    }
    if (counts.isEmpty())
        return;
    qDebug().noquote() << QStringLiteral("SocketServer[%1]: connections in the last second, not "
                                         "logged one by one: %2; %3 pending, %4 sessions")
                              .arg(m_port)
                              .arg(counts.join(QLatin1String(", ")))
                              .arg(m_admission.Size())
                              .arg(m_sessions.size());
}

QString SocketServerBase::localCertificate() const
{
    return m_certificateGenerator->LocalCertificate();
}

