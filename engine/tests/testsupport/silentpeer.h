#pragma once

#include "net/serversessionbase.h"
#include "net/socketserverbase.h"

#include <QList>

class Message;
class QTcpSocket;
class SocketHandler;

// One connection that a silent peer keeps open and never answers, or, when
// it logs in, answers only the version and the login.
class SilentSession : public ServerSessionBase
{
    Q_OBJECT
public:
    SilentSession(Socket* aSocket, bool aLogsIn);
    ~SilentSession() override;

signals:
    void Disconnected();

private slots:
    void ReadSlot();

private:
    Socket* iSocket = nullptr;
    SocketHandler* iHandler = nullptr;
};

// A peer on 127.0.0.1 that takes every connection and then says nothing:
// either it never starts TLS, or it completes the handshake and stays silent,
// or it also accepts the login and stays silent after that.
class SilentPeer : public SocketServerBase
{
    Q_OBJECT
public:
    enum TMode
    {
        ETcpOnly,
        EAfterHandshake,
        EAfterLogin
    };

    explicit SilentPeer(TMode aMode);
    ~SilentPeer() override;

    bool Start();
    // Connections accepted so far.
    int Attempts() const { return iAttempts; }

protected:
    void incomingConnection(qintptr aDescriptor) override;
    ServerSessionBase* createSession(Socket* aSocket) override;

private:
    TMode iMode;
    int iAttempts = 0;
    QList<QTcpSocket*> iHeld;
};
