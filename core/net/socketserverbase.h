#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTimer>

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
// The steps of the handshakes run on a pool of worker threads, so that a
// crowd of newcomers takes no time from established sessions.
class SocketServerBase : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int KDefaultAdmissionTimeLimitMs = 30000;
    // How long accepting rests when the process is out of descriptors.
    static constexpr int KDefaultAcceptPauseMs = 1000;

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

private:
    void TakeOverAccepting();
    void AdmissionSettled();
    void AdmissionTimeExpired(QTimer* aTimer);
    void DropAdmissionTimer(QObject* aConnection);

    QList<ServerSessionBase*> m_sessions;
    QList<Socket*> m_pendingSockets;
    std::unique_ptr<HandshakePool> m_handshakePool;
    // Set when many connections waited for admission at once: their memory
    // is handed back to the system once none waits any more.
    bool m_trimDue = false;
    int m_port = -1;
    SslCertificateGenerator* m_certificateGenerator = nullptr;
    int m_admissionTimeLimitMs = KDefaultAdmissionTimeLimitMs;
    // Per connection not yet admitted: its pending socket, later its session.
    QHash<QObject*, QTimer*> m_admissionTimers;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer m_acceptPause;
    bool m_acceptPaused = false;
};
