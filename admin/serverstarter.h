#ifndef SERVERSTARTER_H
#define SERVERSTARTER_H

#include <QByteArray>
#include <QObject>

class AdminServer;
class ServerController;

// Creates, in the server thread, the node's controller (with its engine) and
// the administration server over it, and makes the administration server
// listen. Deleting it ends both, the administration server first.
class ServerStarter : public QObject
{
    Q_OBJECT
public:
    ServerStarter(QByteArray const& aAdminToken, QObject* aParent);
    ~ServerStarter() override;

    // Administration on 127.0.0.1 at a port the system chooses; true when it listens.
    bool startServer();
    // Administration on every IPv4 address at KRemoteAdminPort; true when it listens.
    bool startServerWithRemoteAdminInterface();

    int adminServerPort() const;
    // PEM; empty before the administration server exists.
    QString adminServerCertificate() const;

    static const int KRemoteAdminPort = 26000;

private:
    bool createServers();

    ServerController* iServerController;
    AdminServer* iAdminServer;
    QByteArray iAdminToken;
};

#endif // SERVERSTARTER_H
