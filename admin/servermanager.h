#ifndef SERVERMANAGER_H
#define SERVERMANAGER_H

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>

class QThread;
class ServerWorker;

// Runs one node's whole server side (engine, peer server, administration
// server) on a thread of its own, and stops it when destroyed. Lives in the
// main thread.
class ServerManager : public QObject
{
    Q_OBJECT
public:
    explicit ServerManager(QObject* aParent = nullptr);
    ~ServerManager() override;

    // Administration on 127.0.0.1 at a port the system chooses (the desktop
    // client's built-in server). Does nothing once a start was made.
    void startCorvantelixServerWithLocalAdminInterface();
    // Administration on every IPv4 address at port 26000 (the server program).
    // Does nothing once a start was made.
    void startCorvantelixServerWithRemoteAdminInterface();

    bool isStarted() const;
    // 0 before any start.
    int adminServerPort() const;
    // Whether the administration server listens; valid once started() came.
    bool isAdminServerListening() const;

    // The token every administration request must carry. A fresh random one
    // is made for each manager; the server program sets its stored one
    // before it starts the server. Changes after a start have no effect.
    QByteArray adminToken() const;
    // The certificate the administration server presents, for a client of the
    // built-in server to require of its loopback link; null before started().
    QSslCertificate adminCertificate() const;
    void setAdminToken(QByteArray const& aToken);

    static const int KServerThreadShutdownTimeout = 10000;

signals:
    void started();
    void stopped();

private slots:
    void serverStarted();
    void serverStopped();

private:
    void startServerThread(bool aRemoteAdminInterface);
    void shutdownServer();

    ServerWorker* iServerWorker;
    QThread* iServerThread;
    bool iStarted;
    QByteArray iAdminToken;
};

#endif // SERVERMANAGER_H
