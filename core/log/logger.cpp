#include "log/logger.h"

#include "log/standardpaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <chrono>
#include <cstdio>
#include <cstdlib>

QFile Logger::iFile;
QMutex Logger::iMutex;
QByteArray Logger::iGathered;
qint64 Logger::iLogBytes = 0;
qint64 Logger::iMaxLogBytes = Logger::KDefaultMaxLogBytes;
int Logger::iMaxArchivedLogs = Logger::KDefaultMaxArchivedLogs;
QString Logger::iArchiveDir;
std::thread Logger::iFlusher;
std::mutex Logger::iFlusherMutex;
std::condition_variable Logger::iFlusherWake;
bool Logger::iFlusherStop = false;
QHash<QByteArray, Logger::Shape> Logger::iShapes;
qint64 Logger::iSecondStart = 0;

namespace {
const QFileDevice::Permissions KOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions KOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Archive names carry the time to the second; runs that end within the same
// second get a counter, and this bounds the search for a free name.
const int KMaxArchiveSuffix = 1000;
// Lines are gathered up to this much (or an eighth of the size limit) before
// they are written; a flood of lines then costs a write per this many bytes.
const qint64 KMaxGatheredBytes = 64 * 1024;
// Shapes told apart in one second; lines of further shapes are written.
const int KMaxShapes = 4096;

qint64 MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The line with every run of digits and every quoted text replaced.
QByteArray ShapeOf(QByteArray const& aText)
{
    QByteArray shape;
    shape.reserve(aText.size());
    bool quoted = false;
    for (int i = 0; i < aText.size(); ++i) {
        const char c = aText.at(i);
        if (c == '"') {
            quoted = !quoted;
            if (quoted)
                shape += "\"*\"";
        } else if (quoted) {
            continue;
        } else if (c >= '0' && c <= '9') {
            if (shape.isEmpty() || shape.back() != '#')
                shape += '#';
        } else {
            shape += c;
        }
    }
    return shape;
}
} // namespace

Logger::Logger()
{
    Install();
}

Logger::~Logger()
{
    Uninstall();
}

void Logger::SetLimits(qint64 aMaxLogBytes, int aMaxArchivedLogs)
{
    QMutexLocker lock(&iMutex);
    iMaxLogBytes = qMax<qint64>(1, aMaxLogBytes);
    iMaxArchivedLogs = qMax(0, aMaxArchivedLogs);
}

void Logger::Install()
{
    const QString dir = StandardPaths::standardLocation(StandardPaths::ELogLocation);
    const QString archiveDir = dir + QLatin1String("/archived-logs");
    StandardPaths::createDataDirectory();
    if (!QFileInfo::exists(archiveDir))
        QDir().mkdir(archiveDir, KOwnerOnlyDir);

    const QString logPath = dir + QLatin1String("/log.txt");
    // When the previous log cannot be archived it is appended to rather than
    // emptied, so its content survives.
    bool archiveFailed = false;
    if (QFileInfo::exists(logPath))
        archiveFailed = !ArchivePreviousLog(logPath, archiveDir);
    PruneArchive(archiveDir);

    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;
    if (archiveFailed)
        mode |= QIODevice::Append;
    {
        QMutexLocker lock(&iMutex);
        iArchiveDir = archiveDir;
        iFile.setFileName(logPath);
    }
    const bool opened = iFile.open(mode, KOwnerOnlyFile);
    if (opened)
        iFile.setPermissions(KOwnerOnlyFile);
    iLogBytes = opened ? iFile.size() : 0;

    {
        std::lock_guard<std::mutex> lock(iFlusherMutex);
        iFlusherStop = false;
    }
    if (!iFlusher.joinable())
        iFlusher = std::thread(&Logger::FlushEverySecond);
    qInstallMessageHandler(myMessageOutput);

    if (!opened)
        qWarning() << "Logger::Install: could not open" << logPath << ":" << iFile.errorString();
    if (archiveFailed)
        qWarning() << "Logger::Install: could not archive the previous log into" << archiveDir
                   << ", appending to it";
}

void Logger::Uninstall()
{
    qInstallMessageHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(iFlusherMutex);
        iFlusherStop = true;
    }
    iFlusherWake.notify_all();
    if (iFlusher.joinable())
        iFlusher.join();
    QMutexLocker lock(&iMutex);
    EndSecond(true);
    WriteGathered();
    iFile.close();
}

bool Logger::Repeated(QByteArray const& aText)
{
    EndSecond(false);
    const QByteArray shape = ShapeOf(aText);
    auto found = iShapes.find(shape);
    if (found == iShapes.end()) {
        if (iShapes.size() >= KMaxShapes)
            return false;
        found = iShapes.insert(shape, Shape());
    }
    if (++found->iSeen <= KRepeatsPerSecond)
        return false;
    if (found->iCounted++ == 0)
        found->iExample = aText;
    return true;
}

void Logger::EndSecond(bool aNow)
{
    const qint64 now = MonotonicMs();
    if (!aNow && now - iSecondStart < 1000)
        return;
    iSecondStart = now;
    for (auto shape = iShapes.constBegin(); shape != iShapes.constEnd(); ++shape) {
        if (shape->iCounted == 0)
            continue;
        iGathered += "Debug: (" + QByteArray::number(shape->iCounted) +
                     " more lines like the next one in the last second, not written) " +
                     shape->iExample + '\n';
    }
    iShapes.clear();
}

void Logger::FlushEverySecond()
{
    std::unique_lock<std::mutex> wait(iFlusherMutex);
    while (!iFlusherStop) {
        iFlusherWake.wait_for(wait, std::chrono::seconds(1), [] { return iFlusherStop; });
        wait.unlock();
        {
            QMutexLocker lock(&iMutex);
            EndSecond(false);
            WriteGathered();
        }
        wait.lock();
    }
}

void Logger::WriteGathered()
{
    if (iGathered.isEmpty())
        return;
    std::fwrite(iGathered.constData(), 1, size_t(iGathered.size()), stderr);
    if (iFile.isOpen()) {
        if (iLogBytes > 0 && iLogBytes + iGathered.size() > iMaxLogBytes)
            RotateLog();
        if (iFile.isOpen() && iFile.write(iGathered) > 0)
            iLogBytes += iGathered.size();
    }
    iGathered.clear();
}

void Logger::RotateLog()
{
    const QString logPath = iFile.fileName();
    iFile.close();
    // When it cannot be moved, the log starts over rather than grow.
    if (!ArchivePreviousLog(logPath, iArchiveDir))
        QFile::remove(logPath);
    PruneArchive(iArchiveDir);
    iFile.setFileName(logPath);
    if (iFile.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered, KOwnerOnlyFile))
        iFile.setPermissions(KOwnerOnlyFile);
    iLogBytes = 0;
}

void Logger::PruneArchive(QString const& aArchiveDir)
{
    const QFileInfoList archived =
        QDir(aArchiveDir)
            .entryInfoList(QStringList{QStringLiteral("*log.txt")}, QDir::Files, QDir::Time);
    // Newest first.
    for (int i = iMaxArchivedLogs; i < archived.size(); ++i)
        QFile::remove(archived.at(i).filePath());
}

bool Logger::ArchivePreviousLog(QString const& aLogPath, QString const& aArchiveDir)
{
    const QString stamp =
        QFileInfo(aLogPath).lastModified().toString(QStringLiteral("yyyy_MM_dd_hh-mm-ss-"));
    QString target = aArchiveDir + QLatin1Char('/') + stamp + QLatin1String("log.txt");
    for (int suffix = 2; QFileInfo::exists(target) && suffix <= KMaxArchiveSuffix; ++suffix)
        target = aArchiveDir + QLatin1Char('/') + stamp + QString::number(suffix) +
                 QLatin1String("-log.txt");
    if (QFileInfo::exists(target))
        return false;
    return QFile::rename(aLogPath, target);
}

void Logger::myMessageOutput(QtMsgType aType, QMessageLogContext const& aContext,
                             QString const& aMessage)
{
    Q_UNUSED(aContext);
    iMutex.lock();

    const char* prefix = "Debug: ";
    switch (aType) {
    case QtInfoMsg:
        prefix = "Info: ";
        break;
    case QtWarningMsg:
        prefix = "Warning: ";
        break;
    case QtCriticalMsg:
        prefix = "Critical: ";
        break;
    case QtFatalMsg:
        prefix = "Fatal: ";
        break;
    default:
        break;
    }
    // Encoded once for both outputs, and gathered: any line but a debug line
    // (information lines are few and are looked for at once, such as the
    // certificate's fingerprint) goes out at once with everything before it,
    // debug lines once enough are gathered or within a second.
    const QByteArray text = aMessage.toUtf8();
    const bool debug = aType == QtDebugMsg;
    if (debug && Repeated(text)) {
        iMutex.unlock();
        return;
    }
    iGathered += prefix;
    iGathered += text;
    iGathered += '\n';
    const qint64 gatherBound = qBound<qint64>(1, iMaxLogBytes / 8, KMaxGatheredBytes);
    if (!debug || iGathered.size() >= gatherBound)
        WriteGathered();

    // The mutex stays locked: no other thread may log past a fatal line.
    if (aType == QtFatalMsg)
        std::abort();

    iMutex.unlock();
}
