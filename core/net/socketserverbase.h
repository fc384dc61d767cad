#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include "net/admissionqueue.h"

#include <memory>

class HandshakePool;
class QSocketNotifier;
class ServerSessionBase;
class Socket;
class SslCertificateGenerator;

// Common base of the listening servers. Each server object makes its own TLS
// identity when it is created, starts TLS on every accepted connection before
// any data, keeps it pending until the handshake completes, then lets the
// subclass create a session for it and owns that session until it disconnects.
// A connection that has not finished its handshake and been admitted by its
// session (Admitted()) within the admission time limit is closed.
//
// Such pending connections are capped per peer address and in total, below
// the descriptor limit with a reserve for sessions and files. When the room
// runs out, the oldest pending connection of the address that holds the
// most is closed, so that a newcomer from another address still gets in.
// Lines that every connection writes are summed up once the first few of a
// second have been written, so that a flood does not become a flood of log.
//
// The steps of the handshakes run on a pool of worker threads, so that a
// crowd of newcomers takes no time from established sessions.
class SocketServerBase : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int KDefaultAdmissionTimeLimitMs = 30000;
    // How long accepting rests when the process is out of descriptors.
    static constexpr int KDefaultAcceptPauseMs = 1000;
    // Pending connections of one address; a node opens a few per site, and a
    // crowd of peers behind one address logs in at once.
    static constexpr int KDefaultPendingPerAddress = 128;
    // Every pending connection holds a descriptor and its TLS state. Set
    // when each was also polled at every turn of the event loop (with 1024
    // of them a transfer took three times as long, with 256 under twice);
    // sockets are now watched through one epoll set, so their number no
    // longer costs each turn.
    static constexpr int KMaxPendingTotal = 256;
    // Per-connection lines of one kind written in full each second.
    static constexpr int KConnectionLinesPerSecond = 5;

    explicit SocketServerBase(QObject* parent = nullptr);
    ~SocketServerBase() override;

    // Listens on every IPv4 address at the given port.
    bool start(int port);
    // Listens on 127.0.0.1 at a port the system chooses.
    bool startLocal();
    int port() const;
    // The PEM certificate that every accepted connection presents.
    QString localCertificate() const;
    // For connections accepted from now on.
    void setAdmissionTimeLimit(int aMs);
    void setAcceptPause(int aMs);
    // For connections accepted from now on.
    void setPendingLimits(int aPerAddress, int aTotal);
    int pendingPerAddressLimit() const { return m_pendingPerAddress; }
    int pendingTotalLimit() const { return m_pendingTotal; }
    // Connections accepted and not admitted yet.
    int pendingCount() const { return m_admission.Size(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

    // Returns a new session that has taken over the socket.
    virtual ServerSessionBase* createSession(Socket* socket) = 0;
    virtual void sessionAdded(ServerSessionBase* session);
    virtual void sessionRemoved(ServerSessionBase* session);
    // Lets a subclass refuse a peer by its address before any TLS byte.
    virtual bool authenticateConnection(const QHostAddress& address);

private slots:
    void HandleEncryptedConnectionComplete();
    void HandleSocketError(QAbstractSocket::SocketError error);
    void SessionDisconnectedSlot();
    void SessionAdmittedSlot();
    void AcceptPendingConnections();
    void ResumeAcceptingSlot();
    void AdmissionTimeExpired();
    void WriteLineSummary();

private:
    enum class ConnectionLine {
        Accepted,
        Refused,
        HandshakeFailed,
        Established,
        Disconnected,
        Expired,
        Evicted,
        Count
    };
    enum class Closing { Expired, Evicted };

    void TakeOverAccepting();
    void AdmissionSettled();
    void DropAdmission(QObject* aConnection);
    void ArmAdmissionTimer();
    // Closes pending connections until one more from aFrom fits.
    void MakeRoomFor(const QHostAddress& aFrom);
    void ClosePending(QObject* aConnection, Closing aWhy);
    // Whether the caller writes its line in full; otherwise it is counted
    // and summed up when the second is over.
    bool WriteConnectionLine(ConnectionLine aLine);

    QSet<ServerSessionBase*> m_sessions;
    QSet<Socket*> m_pendingSockets;
    std::unique_ptr<HandshakePool> m_handshakePool;
    // Set when many connections waited for admission at once: their memory
    // is handed back to the system once none waits any more.
    bool m_trimDue = false;
    int m_port = -1;
    SslCertificateGenerator* m_certificateGenerator = nullptr;
    int m_admissionTimeLimitMs = KDefaultAdmissionTimeLimitMs;
    // Every connection not yet admitted: its pending socket, later its session.
    AdmissionQueue m_admission;
    // One timer, for the earliest deadline of the queue.
    QTimer m_admissionTimer;
    QElapsedTimer m_clock;
    int m_pendingPerAddress = KDefaultPendingPerAddress;
    int m_pendingTotal = KMaxPendingTotal;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer m_acceptPause;
    bool m_acceptPaused = false;
    // Lines of each kind written in the current second, and those only counted.
    int m_linesWritten[int(ConnectionLine::Count)] = {};
    int m_linesCounted[int(ConnectionLine::Count)] = {};
    QElapsedTimer m_lineSecond;
    QTimer m_lineSummary;
};
