/*
 * Starts the server process and keeps it running until ctrl-c or a failed administration listener
 * ends the event loop. main() settles the application names, portable mode and the log, then hands
 * over to runServer(), which loads the token, raises the descriptor limit, starts the server and
 * enters the loop. Both ways out of the loop pass through the same cleanup, and the loop's result
 * becomes the exit status.
 */
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QSslCertificate>
#include <QStringList>

#include "admintoken.h"
#include "interruptwatcher.h"
#include "log/logger.h"
#include "log/standardpaths.h"
#include "servermanager.h"
#include "serverstarter.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace {
const char KApplicationName[] = "Corvantelix";
const char KPortableSwitch[] = "-portable";
const char KAdminTokenFile[] = "admin-token";

// Every peer and administration connection takes a descriptor; the soft
// limit (often 1024) is raised as far as the hard limit allows.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qWarning() << "Cannot read the open-file limit:" << std::strerror(errno);
        return;
    }
    // With a soft limit of 1024 and a hard limit of 4096 the process asks for 4096. The local copy
    // changes only on success, so the line logged below shows the limit really in force.
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else
            qWarning() << "Cannot raise the open-file limit:" << std::strerror(errno);
    }
    qDebug() << "Open-file limit:" << quint64(limit.rlim_cur);
}

// Everything between the log's start and its end, so that the log outlives
// the server thread and sees its last lines.
int runServer(QCoreApplication& aApplication)
{
    QString const tokenPath = StandardPaths::standardLocation(StandardPaths::EDataLocation) +
                              QLatin1Char('/') + QLatin1String(KAdminTokenFile);
    QByteArray token;
    // Without a token nothing has been started yet, so returning 1 needs no cleanup.
    if (!AdminToken::loadOrCreate(tokenPath, token)) {
        qCritical() << "Cannot read or create the administration token file" << tokenPath;
        return 1;
    }
    // Logs only the path; the token itself must stay out of the log.
    qDebug() << "Administration token file:" << tokenPath;
    raiseOpenFileLimit();

    ServerManager* serverManager = new ServerManager();
    serverManager->setAdminToken(token);
    // A server that cannot be administered is not running.
    QObject::connect(serverManager, &ServerManager::started, &aApplication, [&] {
        if (!serverManager->isAdminServerListening()) {
            qCritical() << "Cannot listen for administration on port"
                        << ServerStarter::KRemoteAdminPort << ", exiting";
            // Makes exec() return 1, so the manager is still deleted and the process reports
            // failure.
            aApplication.exit(1);
            return;
        }
        // What a remote administrator compares the certificate against.
        qDebug().noquote() << "Administration certificate SHA-256:"
                           << serverManager->adminCertificate()
                                  .digest(QCryptographicHash::Sha256)
                                  .toHex(':')
                                  .toUpper();
    });
    // Called after the connection above, so that started() cannot be missed.
    serverManager->startCorvantelixServerWithRemoteAdminInterface();

    InterruptWatcher interruptWatcher;
    QObject::connect(&interruptWatcher, &InterruptWatcher::interrupted, &aApplication, [] {
        qDebug() << "ctrl-c pressed, cleaning up..";
        QCoreApplication::quit();
    });
    interruptWatcher.install();

    qDebug() << "Entering eventloop";
    int const result = aApplication.exec();
    // The watcher is still installed here, so another ctrl-c during shutdown only adds a byte to
    // the pipe instead of killing the process.
    delete serverManager;
    return result;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QString::fromLatin1(KApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(KApplicationName));
    QCoreApplication application(argc, argv);

    // Must come before the log and the token path are set up; arguments() in turn needs the
    // application object.
    if (QCoreApplication::arguments().contains(QString::fromLatin1(KPortableSwitch)))
        StandardPaths::enablePortableMode(true);

    // Declared after the application and outside runServer(), so it is destroyed before the first
    // and after everything in the second.
    Logger logger;
    return runServer(application);
}
