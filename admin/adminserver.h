#ifndef ADMINSERVER_H
#define ADMINSERVER_H

#include <QByteArray>

#include "net/socketserverbase.h"

class ServerController;

// Accepts the TLS connections of administration clients and gives each one
// an AdminSession over the one controller. Every request must carry the
// administration token.
class AdminServer : public SocketServerBase
{
    Q_OBJECT
public:
    AdminServer(ServerController& aServerController, QByteArray const& aAdminToken,
                QObject* aParent = nullptr);
    ~AdminServer() override;

protected:
    ServerSessionBase* createSession(Socket* aSocket) override;

private:
    ServerController& iServerController;
    QByteArray const iAdminToken;
};

#endif // ADMINSERVER_H
