#ifndef SERVERWORKER_H
#define SERVERWORKER_H

#include <QByteArray>
#include <QMutex>
#include <QObject>

class ServerStarter;

// Lives in the server thread: starts the node's server side there, hands the
// administration port over to the main thread, and ends the server side in
// the server thread before that thread stops.
class ServerWorker : public QObject
{
    Q_OBJECT
public:
    explicit ServerWorker(QByteArray const& aAdminToken);
    ~ServerWorker() override;

public slots:
    void startServer();
    void startServerWithRemoteAdminInterface();
    // Deletes everything the worker started, in the server thread, then ends
    // the thread's event loop.
    void stopServer();

    int adminServerPort() const;
    bool adminServerListening() const;
    QString adminServerCertificate() const;

signals:
    void started();

private slots:
    void startServerImpl();
    void startServerWithRemoteAdminInterfaceImpl();
    void stopServerImpl();

private:
    void setAdminServerPort(int aPort, bool aListening, QString const& aCertificate);
    ServerStarter* starter();

    ServerStarter* iServerStarter;
    // Written once in the server thread, read in the main thread: both only
    // under iMutex.
    int iAdminServerPort;
    bool iAdminServerListening;
    QString iAdminServerCertificate;
    mutable QMutex iMutex;
    // Set before the thread starts and never changed.
    QByteArray const iAdminToken;
};

#endif // SERVERWORKER_H
