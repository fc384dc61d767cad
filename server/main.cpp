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
#include <cstdio>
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
    if (!AdminToken::loadOrCreate(tokenPath, token)) {
        qCritical() << "Cannot read or create the administration token file" << tokenPath;
        return 1;
    }
    qDebug() << "Administration token file:" << tokenPath;
    raiseOpenFileLimit();

    ServerManager* serverManager = new ServerManager();
    serverManager->setAdminToken(token);
    // A server that cannot be administered is not running.
    QObject::connect(serverManager, &ServerManager::started, &aApplication, [&] {
        if (!serverManager->isAdminServerListening()) {
            qCritical() << "Cannot listen for administration on port"
                        << ServerStarter::KRemoteAdminPort << ", exiting";
            aApplication.exit(1);
            return;
        }
        // What a remote administrator compares the certificate against: an
        // information line, so that it stands out from the debug lines.
        qInfo().noquote() << "Administration certificate SHA-256:"
                           << serverManager->adminCertificate()
                                  .digest(QCryptographicHash::Sha256)
                                  .toHex(':')
                                  .toUpper();
    });
    serverManager->startCorvantelixServerWithRemoteAdminInterface();

    InterruptWatcher interruptWatcher;
    QObject::connect(&interruptWatcher, &InterruptWatcher::interrupted, &aApplication, [] {
        qDebug() << "ctrl-c pressed, cleaning up..";
        QCoreApplication::quit();
    });
    interruptWatcher.install();

    qDebug() << "Entering eventloop";
    int const result = aApplication.exec();
    delete serverManager;
    return result;
}
const char KUsage[] =
    "Usage: CorvantelixServer [-portable]\n"
    "\n"
    "Runs a Corvantelix node without a desktop, in the foreground; Ctrl-C stops it.\n"
    "\n"
    "  -portable   keep the data in the current working directory instead of\n"
    "              ~/.Corvantelix\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "The data directory holds settings.ini, the saved downloads resume.dat, the\n"
    "logs log.txt and server_log.txt, and admin-token, the token that every\n"
    "administration request must carry.\n"
    "Ports: peers connect on TCP 25000 (setting PORT); administration is XML-RPC\n"
    "over HTTPS on TCP 26000 of every IPv4 address.\n";

enum class Arguments { ERun, EHelp, EUnknown };

// Only the switches above: a misspelt one must not start a node on the
// fixed ports in a data directory nobody asked for.
Arguments readArguments(const QStringList& aArguments)
{
    for (const QString& argument : aArguments.mid(1)) {
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return Arguments::EHelp;
    }
    for (const QString& argument : aArguments.mid(1)) {
        if (argument != QLatin1String(KPortableSwitch)) {
            std::fprintf(stderr, "CorvantelixServer: unknown argument \"%s\"\n\n",
                         argument.toLocal8Bit().constData());
            return Arguments::EUnknown;
        }
    }
    return Arguments::ERun;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QString::fromLatin1(KApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(KApplicationName));
    QCoreApplication application(argc, argv);

    switch (readArguments(QCoreApplication::arguments())) {
    case Arguments::EHelp:
        std::fputs(KUsage, stdout);
        return 0;
    case Arguments::EUnknown:
        std::fputs(KUsage, stderr);
        return 2;
    case Arguments::ERun:
        break;
    }
    if (QCoreApplication::arguments().contains(QString::fromLatin1(KPortableSwitch)))
        StandardPaths::enablePortableMode(true);

    Logger logger;
    return runServer(application);
}
