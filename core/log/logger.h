#ifndef LOGGER_H
#define LOGGER_H

#include <QFile>
#include <QMutex>
#include <QtGlobal>

class QMessageLogContext;
class QString;

// The process's debug log: every Qt message of every thread becomes one line on
// standard error and in log.txt of the data directory. One object lives in the
// entry function; it installs the handler when made and removes it when destroyed.
class Logger
{
public:
    Logger();
    ~Logger();

    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;

    // Archives the previous log.txt, opens a new one and installs the handler.
    static void Install();
    // Gives Qt its own output back and closes log.txt.
    static void Uninstall();

private:
    static void myMessageOutput(QtMsgType aType, QMessageLogContext const& aContext,
                                QString const& aMessage);
    static bool ArchivePreviousLog(QString const& aLogPath, QString const& aArchiveDir);

    static QFile iFile;
    // Not recursive: nothing inside the handler may log.
    static QMutex iMutex;
};

#endif // LOGGER_H
