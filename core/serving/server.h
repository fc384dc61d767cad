#ifndef CORVANTELIX_SERVER_H
#define CORVANTELIX_SERVER_H

#include "net/socketserverbase.h"
#include "serving/serverlogger.h"

#include <QList>

class AuthenticationManager;
class FileShareManager;
#include "serving/sessionmonitor.h"

// The node's listening peer server: one ServerSession per connection whose
// TLS handshake completed. It keeps the activity log open while it exists.
class Server : public SocketServerBase
{
    Q_OBJECT

public:
    Server(FileShareManager& aFileShareManager, AuthenticationManager& aAuthenticationManager,
           QObject* aParent = nullptr);
    ~Server() override;

    QList<SessionMonitor*> SessionMonitors() const;

signals:
    void SessionMonitorAdded(SessionMonitor* aMonitor);
    void SessionMonitorRemoved(SessionMonitor* aMonitor);

protected:
    ServerSessionBase* createSession(Socket* aSocket) override;
    void sessionAdded(ServerSessionBase* aSession) override;
    void sessionRemoved(ServerSessionBase* aSession) override;
    bool authenticateConnection(const QHostAddress& aAddress) override;

private:
    FileShareManager& iFileShareManager;
    AuthenticationManager& iAuthenticationManager;
    ServerLogger iServerLogger;
    // The established sessions in the order the base added them.
    QList<SessionMonitor*> iSessionMonitors;
};

#endif
