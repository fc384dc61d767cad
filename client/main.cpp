/*
 * Starts the client: sets its names, turns on portable mode if asked, opens the log and runs the
 * tray shell until the event loop ends. Portable mode is switched before the logger is built.
 */
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QSystemTrayIcon>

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
    // The shell lives in the tray, so closing the last window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("Corvantelix"),
                              QObject::tr("Couldn't detect any system tray on this system."),
                              QMessageBox::Ok);
        return 1;
    }
    Application* shell = new Application();
    int const result = aApplication.exec();
    // Deleted here, while main()'s logger and application object still exist.
    delete shell;
    return result;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QString::fromLatin1(KApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(KApplicationName));
    QApplication application(argc, argv);

    if (QCoreApplication::arguments().contains(QString::fromLatin1(KPortableSwitch)))
        StandardPaths::enablePortableMode(true);

    Logger logger;
    return runClient(application);
}
