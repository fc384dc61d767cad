#pragma once

#include "net/serversessionbase.h"
#include "net/socketserverbase.h"

#include <QList>

class QTcpSocket;

// One connection that a silent peer keeps open and never answers.
class SilentSession : public ServerSessionBase
{
    Q_OBJECT
public:
    explicit SilentSession(Socket* aSocket);
    ~SilentSession() override;

signals:
    void Disconnected();

private:
    Socket* iSocket;
};

// A peer on 127.0.0.1 that takes every connection and then says nothing:
// either it never starts TLS, or it completes the handshake and stays silent.
class SilentPeer : public SocketServerBase
{
    Q_OBJECT
public:
    enum TMode
    {
        ETcpOnly,
        EAfterHandshake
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
