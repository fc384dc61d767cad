#include "log/logger.h"

#include "log/standardpaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

QFile Logger::iFile;
QMutex Logger::iMutex;

namespace {
const QFileDevice::Permissions KOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions KOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Archive names carry the time to the second; runs that end within the same
// second get a counter, and this bounds the search for a free name.
const int KMaxArchiveSuffix = 1000;
} // namespace

Logger::Logger()
{
    Install();
}

Logger::~Logger()
{
    Uninstall();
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

    // Unbuffered: each line reaches the file with one write, at once.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;
    if (archiveFailed)
        mode |= QIODevice::Append;
    iFile.setFileName(logPath);
    const bool opened = iFile.open(mode, KOwnerOnlyFile);
    if (opened)
        iFile.setPermissions(KOwnerOnlyFile);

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
    QMutexLocker lock(&iMutex);
    iFile.close();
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
    // Encoded once for both outputs; standard error is unbuffered and the
    // file is opened unbuffered, so the line is written out before we return.
    QByteArray bytes(prefix);
    bytes += aMessage.toUtf8();
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    if (iFile.isOpen())
        iFile.write(bytes);

    // The mutex stays locked: no other thread may log past a fatal line.
    if (aType == QtFatalMsg)
        std::abort();

    iMutex.unlock();
}
