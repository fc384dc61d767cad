#ifndef LOGGER_H
#define LOGGER_H

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

class QMessageLogContext;

// The process's debug log: every Qt message of every thread becomes one line on
// standard error and in log.txt of the data directory. One object lives in the
// entry function; it installs the handler when made and removes it when destroyed.
//
// Lines are gathered and written at least once a second, at once for every
// warning, critical and fatal message, and when the handler is removed. The
// log is bounded: log.txt is moved into archived-logs once it reaches its
// size limit, and only the newest archived logs are kept. Debug lines that
// repeat within a second with only their numbers and quoted texts changed
// (what every connection of a flood writes) are written the first few
// times; the rest are counted and summed up in one line when the second ends.
class Logger
{
public:
    static constexpr qint64 KDefaultMaxLogBytes = 10 * 1024 * 1024;
    static constexpr int KDefaultMaxArchivedLogs = 9;
    // Debug lines of one shape written in full each second.
    static constexpr int KRepeatsPerSecond = 10;

    Logger();
    ~Logger();

    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;

    // For the logs of the next Install: the size at which log.txt is moved
    // away, and how many archived logs are kept.
    static void SetLimits(qint64 aMaxLogBytes, int aMaxArchivedLogs);
    // Archives the previous log.txt, opens a new one and installs the handler.
    static void Install();
    // Gives Qt its own output back, writes what is gathered and closes log.txt.
    static void Uninstall();

private:
    static void myMessageOutput(QtMsgType aType, QMessageLogContext const& aContext,
                                QString const& aMessage);
    static bool ArchivePreviousLog(QString const& aLogPath, QString const& aArchiveDir);
    // Removes the oldest archived logs beyond the number kept.
    static void PruneArchive(QString const& aArchiveDir);
    // With iMutex held.
    static void WriteGathered();
    static void RotateLog();
    static void FlushEverySecond();
    // With iMutex held: whether a debug line is one of too many alike this
    // second, and then counted instead of written.
    static bool Repeated(QByteArray const& aText);
    // With iMutex held: ends the second when it is over, gathering a line for
    // each shape counted.
    static void EndSecond(bool aNow);

    static QFile iFile;
    // Not recursive: nothing inside the handler may log.
    static QMutex iMutex;
    static QByteArray iGathered;
    static qint64 iLogBytes;
    static qint64 iMaxLogBytes;
    static int iMaxArchivedLogs;
    static QString iArchiveDir;
    static std::thread iFlusher;
    static std::mutex iFlusherMutex;
    static std::condition_variable iFlusherWake;
    static bool iFlusherStop;
    struct Shape
    {
        int iSeen = 0;
        int iCounted = 0;
        QByteArray iExample;
    };
    static QHash<QByteArray, Shape> iShapes;
    static qint64 iSecondStart;
};

#endif // LOGGER_H
