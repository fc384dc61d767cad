#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>

#include "application.h"
#include "log/logger.h"
#include "log/standardpaths.h"

namespace {
const char KApplicationName[] = "Corvantelix";
const char KPortableSwitch[] = "-portable";

// Between the log's start and its end, so that the log sees the server
// thread's last lines.
int runClient(QApplication& aApplication)
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("Corvantelix"),
                              QObject::tr("Couldn't detect any system tray on this system."),
                              QMessageBox::Ok);
        return 1;
    }
    Application* shell = new Application();
    int const result = aApplication.exec();
    delete shell;
    return result;
}
const char KUsage[] =
    "Usage: CorvantelixUI [-portable] [Qt options such as -platform or -display]\n"
    "\n"
    "The Corvantelix desktop client: a tray program that runs a node of its own and\n"
    "browses and downloads from its sites; it needs a desktop with a system tray.\n"
    "\n"
    "  -portable   keep the data in the current working directory instead of\n"
    "              ~/.Corvantelix\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "The data directory holds settings.ini, resume.dat and the logs. The built-in\n"
    "node takes peers on TCP 25000 (setting PORT) and is administered only from\n"
    "this program, over 127.0.0.1.\n";

bool isHelp(const char* aArgument)
{
    return std::strcmp(aArgument, "-h") == 0 || std::strcmp(aArgument, "--help") == 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before the application object, which needs a display that help does not.
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(KUsage, stdout);
            return 0;
        }
    }

    QCoreApplication::setApplicationName(QString::fromLatin1(KApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(KApplicationName));
    QApplication application(argc, argv);

    // The application object has taken its own options out: what is left must
    // be ours, or nothing starts.
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument != QLatin1String(KPortableSwitch)) {
            std::fprintf(stderr, "CorvantelixUI: unknown argument \"%s\"\n\n",
                         argument.toLocal8Bit().constData());
            std::fputs(KUsage, stderr);
            return 2;
        }
    }
    if (QCoreApplication::arguments().contains(QString::fromLatin1(KPortableSwitch)))
        StandardPaths::enablePortableMode(true);

    Logger logger;
    return runClient(application);
}
