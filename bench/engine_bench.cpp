// Node-to-node download benchmark.
//
//   engine_bench generate <dir> <bytes> <files> <file bytes> [<folders>]
//       writes <dir>/big.bin and <dir>/many/ with <files> files of <file bytes>
//       named 0000, 0001 and so on, spread over <folders> sub-folders
//       (default 20) named d00, d01 and so on.
//   engine_bench port
//       prints a TCP port that is free at the moment.
//   engine_bench serve <home> <share>
//       a node publishing <share>; prints "READY <port>", serves until its
//       standard input closes, then prints "PEAK_RSS_KB <kB>".
//   engine_bench fetch <home> <share> <rounds> [--host <address>]
//                      [--wrap <command>] [--what big|folder|both]
//       starts a serving node as a child process (through <command>, split
//       at blanks, when given: e.g. "ip netns exec B"), then downloads
//       big.bin <rounds> times and the folder many/ once through its own
//       engine (download manager, items, local files) from <address>
//       (default 127.0.0.1) and prints the figures.
//
// Each node runs in its own process with its own data directory (portable
// mode in <home>), as two machines would, and logs as the programs do: every
// debug line to standard error and to log.txt in that directory.

#include "download/downloaditeminterface.h"
#include "download/downloadmanager.h"
#include "engine.h"
#include "log/logger.h"
#include "log/standardpaths.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/share.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

const QString KUser = QStringLiteral("bench");
const QString KPassword = QStringLiteral("bench password");
const QString KSite = QStringLiteral("server");

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Say(const QString& aLine)
{
    std::fputs(qPrintable(aLine + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

bool WriteRandomFile(const QString& aPath, qint64 aSize, quint32 aSeed)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(aSeed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < aSize;) {
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        const qint64 n = qMin<qint64>(chunk.size(), aSize - written);
        if (file.write(chunk.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

int Generate(const QStringList& aArgs)
{
    if (aArgs.size() != 4 && aArgs.size() != 5)
        return 2;
    const QString dir = aArgs.at(0);
    const qint64 bytes = aArgs.at(1).toLongLong();
    const int files = aArgs.at(2).toInt();
    const qint64 fileBytes = aArgs.at(3).toLongLong();
    const int folders = aArgs.size() == 5 ? qMax(1, aArgs.at(4).toInt()) : 20;
    if (!QDir().mkpath(dir) || !WriteRandomFile(dir + "/big.bin", bytes, 1))
        return 1;
    // Short names: a folder's listing travels in one frame of at most 65535
    // bytes, 24 bytes per entry with a four-letter name.
    for (int i = 0; i < files; ++i) {
        const QString folder = QString("%1/many/d%2").arg(dir).arg(i % folders, 2, 10, QChar('0'));
        if (!QDir().mkpath(folder) ||
            !WriteRandomFile(QString("%1/%2").arg(folder).arg(i, 4, 10, QChar('0')), fileBytes, 100 + i))
            return 1;
    }
    return 0;
}

int FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, 0) ? probe.serverPort() : -1;
}

int Serve(const QStringList& aArgs)
{
    if (aArgs.size() != 2)
        return 2;
    QDir().mkpath(aArgs.at(0));
    QDir::setCurrent(aArgs.at(0));
    Logger logger;
    Engine engine(25000);
    SettingsManager& settings = *engine.GetSettingsManager();
    if (settings.Clients().isEmpty())
        settings.AddClient(Client(KUser, KPassword, -1));
    if (settings.Shares().isEmpty())
        settings.AddShare(Share(aArgs.at(1)));
    const int port = FreePort();
    settings.SavePort(port);
    if (!engine.startServer())
        return 1;
    Say(QString("READY %1").arg(port));

    // The parent ends the run by closing our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    Say(QString("PEAK_RSS_KB %1").arg(PeakRssKb()));
    return 0;
}

// Runs the event loop until the condition holds, looking every 20 ms.
bool RunUntil(const std::function<bool()>& aCondition, int aTimeoutMs)
{
    if (aCondition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (aCondition())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(aTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return aCondition();
}

// Downloads one remote path and waits for it to complete; the seconds taken,
// or a negative value on time-out.
double Download(DownloadManager& aDownloads, const QString& aRemotePath)
{
    QElapsedTimer timer;
    timer.start();
    const int before = aDownloads.DownloadItemInterfaces().size();
    aDownloads.DownloadFile(aRemotePath);
    if (aDownloads.DownloadItemInterfaces().size() != before + 1)
        return -1;
    DownloadItemInterface* download = aDownloads.DownloadItemInterfaces().constLast();
    if (!RunUntil([&] { return download->Status() == ECompletedStatus; }, 3600 * 1000))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

int Fetch(QStringList aArgs)
{
    QString host = QStringLiteral("127.0.0.1");
    QStringList wrap;
    QString what = QStringLiteral("both");
    for (int i = 3; i + 1 < aArgs.size();) {
        const QString option = aArgs.at(i);
        const QString value = aArgs.at(i + 1);
        if (option == "--host")
            host = value;
        else if (option == "--wrap")
            wrap = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (option == "--what")
            what = value;
        else
            return 2;
        aArgs.remove(i, 2);
    }
    if (aArgs.size() != 3)
        return 2;
    const bool big = what != "folder";
    const bool many = what != "big";
    const QString home = aArgs.at(0);
    const QString share = aArgs.at(1);
    const int rounds = qMax(1, aArgs.at(2).toInt());
    const QString downloads = home + "/downloads/";
    QDir(downloads).removeRecursively();
    QDir().mkpath(home);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command = wrap;
    command << QCoreApplication::applicationFilePath() << "serve" << home + "/server-node" << share;
    server.start(command.takeFirst(), command);
    if (!server.waitForStarted() || !server.waitForReadyRead(60000)) {
        Say("serving node did not start");
        return 1;
    }
    const QByteArray ready = server.readLine().trimmed();
    if (!ready.startsWith("READY ")) {
        Say("serving node failed: " + QString::fromLatin1(ready));
        return 1;
    }
    const int port = ready.mid(6).toInt();

    QDir().mkpath(home + "/fetch-node");
    QDir::setCurrent(home + "/fetch-node");
    QFile::remove("resume.dat");
    long peakFetchKb = 0;
    {
        Logger logger;
        Engine engine(25000);
        SettingsManager& settings = *engine.GetSettingsManager();
        settings.WriteDefaultDownloadPath(downloads);
        for (const SiteInfo& site : settings.Sites())
            settings.RemoveSite(site.id());
        settings.AddSite(SiteInfo(KSite, host, KUser, KPassword, port, -1));
        engine.StartVirtualFilesystem();
        SiteManager& sites = *engine.GetSiteManager();
        if (!RunUntil([&] { return sites.IsSiteOnline(KSite); }, 60000)) {
            Say("site did not come online");
            return 1;
        }
        const long baselineKb = PeakRssKb();
        DownloadManager& manager = *engine.GetDownloadManager();

        const QString shareName = QFileInfo(share).fileName();
        const QString remote = "/" + KSite + "/" + shareName;
        const qint64 bigSize = QFileInfo(share + "/big.bin").size();
        // Each round downloads into a folder of its own, as a new download.
        double best = 0;
        QString previous;
        for (int round = 1; big && round <= rounds; ++round) {
            const QString folder = QString("%1round%2/").arg(downloads).arg(round);
            settings.WriteDefaultDownloadPath(folder);
            const double seconds = Download(manager, remote + "/big.bin");
            if (seconds < 0) {
                Say("big file: download did not complete");
                return 1;
            }
            const double rate = bigSize / 1e6 / seconds;
            best = qMax(best, rate);
            Say(QString("big file, round %1: %2 bytes in %3 s: %4 MB/s")
                    .arg(round)
                    .arg(bigSize)
                    .arg(seconds, 0, 'f', 3)
                    .arg(rate, 0, 'f', 1));
            if (!previous.isEmpty())
                QDir(previous).removeRecursively();
            previous = folder;
        }
        if (big) {
            Say(QString("big file: best of %1: %2 MB/s").arg(rounds).arg(best, 0, 'f', 1));
            Say(QString("LOCAL_BIG %1%2%3/big.bin").arg(previous, KSite, "/" + shareName));
        }

        if (many) {
            const QString folder = downloads + "folder/";
            settings.WriteDefaultDownloadPath(folder);
            int files = 0;
            for (QDirIterator it(share + "/many", QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
                ++files;
            const double manySeconds = Download(manager, remote + "/many/");
            if (manySeconds < 0) {
                Say("folder: download did not complete");
                return 1;
            }
            Say(QString("folder: %1 files in %2 s: %3 files/s")
                    .arg(files)
                    .arg(manySeconds, 0, 'f', 3)
                    .arg(files / manySeconds, 0, 'f', 1));
            Say(QString("LOCAL_MANY %1%2%3/many").arg(folder, KSite, "/" + shareName));
        }
        peakFetchKb = PeakRssKb();
        Say(QString("fetching node memory: %1 MiB before the transfers, peak %2 MiB")
                .arg(baselineKb / 1024.0, 0, 'f', 1)
                .arg(peakFetchKb / 1024.0, 0, 'f', 1));
    }

    server.closeWriteChannel();
    server.waitForFinished(60000);
    const QList<QByteArray> lines = server.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("PEAK_RSS_KB "))
            Say(QString("serving node memory: peak %1 MiB")
                    .arg(line.mid(12).toLong() / 1024.0, 0, 'f', 1));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName("Corvantelix");
    QCoreApplication::setOrganizationName("Corvantelix");
    QCoreApplication app(argc, argv);
    StandardPaths::enablePortableMode(true);

    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == "generate")
        return Generate(args);
    if (mode == "port") {
        Say(QString::number(FreePort()));
        return 0;
    }
    if (mode == "serve")
        return Serve(args);
    if (mode == "fetch")
        return Fetch(args);
    std::fprintf(stderr, "usage: engine_bench generate|port|serve|fetch ...\n");
    return 2;
}
