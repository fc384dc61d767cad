#include "serverworker.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include "serverstarter.h"

#include <openssl/crypto.h>

ServerWorker::ServerWorker(QByteArray const& aAdminToken)
    : QObject(nullptr), iServerStarter(nullptr), iAdminServerPort(0), iAdminServerListening(false),
      iAdminToken(aAdminToken)
{
}

ServerWorker::~ServerWorker() = default;

void ServerWorker::startServer()
{
    QMetaObject::invokeMethod(this, "startServerImpl", Qt::AutoConnection);
}

void ServerWorker::startServerWithRemoteAdminInterface()
{
    QMetaObject::invokeMethod(this, "startServerWithRemoteAdminInterfaceImpl", Qt::AutoConnection);
}

void ServerWorker::stopServer()
{
    QMetaObject::invokeMethod(this, "stopServerImpl", Qt::AutoConnection);
}

int ServerWorker::adminServerPort() const
{
    QMutexLocker lock(&iMutex);
    return iAdminServerPort;
}

bool ServerWorker::adminServerListening() const
{
    QMutexLocker lock(&iMutex);
    return iAdminServerListening;
}

QString ServerWorker::adminServerCertificate() const
{
    QMutexLocker lock(&iMutex);
    return iAdminServerCertificate;
}

ServerStarter* ServerWorker::starter()
{
    if (!iServerStarter)
        iServerStarter = new ServerStarter(iAdminToken, this);
    return iServerStarter;
}

void ServerWorker::startServerImpl()
{
    ServerStarter* serverStarter = starter();
    bool const listening = serverStarter->startServer();
    setAdminServerPort(serverStarter->adminServerPort(), listening,
                       serverStarter->adminServerCertificate());
    emit started();
}

void ServerWorker::startServerWithRemoteAdminInterfaceImpl()
{
    ServerStarter* serverStarter = starter();
    bool const listening = serverStarter->startServerWithRemoteAdminInterface();
    // The remote interface reports its fixed port, also when listening failed.
    setAdminServerPort(serverStarter->adminServerPort(), listening,
                       serverStarter->adminServerCertificate());
    emit started();
}

void ServerWorker::stopServerImpl()
{
    // Everything the starter made lives on this thread's event loop, so it is
    // ended here, while the loop still runs, never from the main thread.
    delete iServerStarter;
    iServerStarter = nullptr;
    // The TLS library's per-thread state would otherwise be freed only by a
    // thread-exit hook that can still be running when the main thread has
    // already left wait() and ends the process.
    OPENSSL_thread_stop();
    thread()->quit();
}

void ServerWorker::setAdminServerPort(int aPort, bool aListening, QString const& aCertificate)
{
    QMutexLocker lock(&iMutex);
    iAdminServerPort = aPort;
    iAdminServerListening = aListening;
    iAdminServerCertificate = aCertificate;
}
