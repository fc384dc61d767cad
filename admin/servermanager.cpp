#include "servermanager.h"

#include <QDebug>
#include <QThread>

#include <pthread.h>

#include "admintoken.h"
#include "serverworker.h"

namespace {
QtMessageHandler sLogHandler = nullptr;

// Passes every message to the log's handler with thread cancellation held
// off, so that a server thread terminated as a last resort can never end
// inside the log while it holds the log's lock.
void cancellationSafeMessageHandler(QtMsgType aType, QMessageLogContext const& aContext,
                                    QString const& aMessage)
{
    int previousState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previousState);
    if (sLogHandler)
        sLogHandler(aType, aContext, aMessage);
    pthread_setcancelstate(previousState, nullptr);
}
} // namespace

ServerManager::ServerManager(QObject* aParent)
    : QObject(aParent), iServerWorker(nullptr), iServerThread(new QThread()), iStarted(false),
      iAdminToken(AdminToken::generate())
{
}

ServerManager::~ServerManager()
{
    shutdownServer();
}

void ServerManager::startCorvantelixServerWithLocalAdminInterface()
{
    startServerThread(false);
}

void ServerManager::startCorvantelixServerWithRemoteAdminInterface()
{
    startServerThread(true);
}

bool ServerManager::isStarted() const
{
    return iStarted;
}

int ServerManager::adminServerPort() const
{
    return iServerWorker ? iServerWorker->adminServerPort() : 0;
}

bool ServerManager::isAdminServerListening() const
{
    return iServerWorker && iServerWorker->adminServerListening();
}

QByteArray ServerManager::adminToken() const
{
    return iAdminToken;
}

void ServerManager::setAdminToken(QByteArray const& aToken)
{
    if (iServerWorker) {
        qDebug() << "ServerManager::setAdminToken: ignored, the server has started";
        return;
    }
    iAdminToken = aToken;
}

void ServerManager::startServerThread(bool aRemoteAdminInterface)
{
    if (iServerWorker)
        return;

    iServerWorker = new ServerWorker(iAdminToken);
    iServerWorker->moveToThread(iServerThread);

    if (aRemoteAdminInterface)
        connect(iServerThread, &QThread::started, iServerWorker,
                &ServerWorker::startServerWithRemoteAdminInterface);
    else
        connect(iServerThread, &QThread::started, iServerWorker, &ServerWorker::startServer);
    connect(iServerThread, &QThread::finished, this, &ServerManager::serverStopped);
    connect(iServerWorker, &ServerWorker::started, this, &ServerManager::serverStarted);

    QtMessageHandler const current = qInstallMessageHandler(cancellationSafeMessageHandler);
    if (current != cancellationSafeMessageHandler)
        sLogHandler = current;

    iServerThread->start(QThread::InheritPriority);
}

void ServerManager::shutdownServer()
{
    if (iServerThread && iServerThread->isRunning()) {
        qDebug() << "Waiting for server thread to shut down gracefully..";
        // The worker ends the engine and the administration server in the
        // server thread, then quits that thread's event loop.
        iServerWorker->stopServer();
        if (iServerThread->wait(KServerThreadShutdownTimeout)) {
            qDebug() << "Server thread was shut down successfully";
        } else {
            qDebug() << "Failed to shut down server thread(timeout)";
            qDebug() << "Terminating server thread forcefully";
            iServerThread->terminate();
            iServerThread->wait();
        }
    }

    if (iServerWorker && sLogHandler) {
        // Give the log its own handler back now that no server thread runs,
        // unless someone has installed another one meanwhile.
        QtMessageHandler const current = qInstallMessageHandler(sLogHandler);
        if (current != cancellationSafeMessageHandler)
            qInstallMessageHandler(current);
        sLogHandler = nullptr;
    }

    delete iServerThread;
    iServerThread = nullptr;
    // The thread has ended: whatever the worker still owns (only after a
    // termination) no longer runs and goes with it.
    delete iServerWorker;
    iServerWorker = nullptr;
}

void ServerManager::serverStarted()
{
    iStarted = true;
    emit started();
}

void ServerManager::serverStopped()
{
    iStarted = false;
    emit stopped();
}

QSslCertificate ServerManager::adminCertificate() const
{
    if (!iServerWorker)
        return QSslCertificate();
    return QSslCertificate(iServerWorker->adminServerCertificate().toLatin1(), QSsl::Pem);
}
