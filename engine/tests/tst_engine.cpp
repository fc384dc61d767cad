#include "engine.h"

#include "download/downloaditeminterface.h"
#include "download/downloadmanager.h"
#include "log/standardpaths.h"
#include "protocol/fileinfo.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/share.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"
#include "vfs/virtualfilesystem.h"
#include "vfs/virtualfilesystemobserver.h"
#include "testsupport/testdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString KSiteName = QStringLiteral("B");
const QString KUser = QStringLiteral("alice");
const QString KPassword = QStringLiteral("open sesame");
const int KWaitMs = 30000;

// A port that nothing listens on at the moment. It is taken below the
// system's ephemeral range (32768 and up), since a test releases the port and
// binds it again later, and meanwhile an outgoing connection of a test running
// in parallel may be handed a released ephemeral port as its own.
int FreePort()
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = 20000 + int(QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, quint16(port)))
            return port;
    }
    return -1;
}

bool Accepts(int aPort)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, aPort);
    return socket.waitForConnected(2000);
}

// True when nothing listens on the port: a stray server would hold it.
bool IsFree(int aPort)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, aPort);
}

// Runs the event loop in small steps until the condition holds; aEachStep runs
// after every step, so a test can watch a value while it changes.
bool PumpUntil(const std::function<bool()>& aCondition, int aTimeoutMs,
               const std::function<void()>& aEachStep = {})
{
    QElapsedTimer timer;
    timer.start();
    while (!aCondition()) {
        if (timer.elapsed() > aTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sessions dropped inside their own signals go through deleteLater,
        // which processEvents outside an event loop does not run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (aEachStep)
            aEachStep();
    }
    return true;
}

void WriteFile(const QString& aPath, qint64 aSize, quint32 aSeed)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QRandomGenerator random(aSeed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < aSize;) {
        const qint64 n = qMin<qint64>(chunk.size(), aSize - written);
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        QCOMPARE(file.write(chunk.constData(), n), n);
        written += n;
    }
}

// Relative paths of every file below a folder, sorted.
QStringList FilesBelow(const QString& aRoot)
{
    QStringList files;
    QDirIterator it(aRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(aRoot).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Collects the listings the virtual file system answers.
class ListingCollector : public VirtualFilesystemObserver
{
public:
    void DirComplete(const QString& aPath, const QList<FileInfo>& aFiles) override
    {
        iListings.append(qMakePair(aPath, aFiles));
    }

    // Asks for a listing and waits for its answer; the names of its entries.
    QStringList List(VirtualFilesystem& aFilesystem, const QString& aPath)
    {
        const int before = iListings.size();
        aFilesystem.Dir(this, aPath);
        if (!PumpUntil([&] { return iListings.size() > before; }, KWaitMs))
            return {QStringLiteral("<no answer>")};
        QStringList names;
        for (const FileInfo& info : iListings.last().second)
            names << info.Name();
        return names;
    }

    QList<QPair<QString, QList<FileInfo>>> iListings;
};

// One node's data directory. The data directory of a node is the working
// directory (portable mode), so an engine must be made and destroyed while
// its own directory is current; only the node that downloads writes there at
// other times (its saved download list), and it is kept current for the run.
class NodeHome
{
public:
    QString Path() const { return iDir.path(); }
    void Enter() const { QDir::setCurrent(iDir.path()); }

    std::unique_ptr<Engine> MakeEngine() const
    {
        Enter();
        return std::make_unique<Engine>(25000);
    }

private:
    QTemporaryDir iDir;
};

// Node B publishes a folder to one account; node A has B as a site and a
// download folder of its own. A is left with its directory current.
struct TwoNodes
{
    NodeHome iHomeB;
    NodeHome iHomeA;
    std::unique_ptr<Engine> iB;
    std::unique_ptr<Engine> iA;
    int iPortB = -1;
    int iSiteId = -1;

    QString SharedFolder() const { return iHomeB.Path() + QStringLiteral("/shared"); }
    QString DownloadFolder() const { return iHomeA.Path() + QStringLiteral("/downloads/"); }

    bool StartB()
    {
        QDir().mkpath(SharedFolder());
        iB = iHomeB.MakeEngine();
        SettingsManager& settings = *iB->GetSettingsManager();
        settings.AddClient(Client(KUser, KPassword, -1));
        settings.AddShare(Share(SharedFolder()));
        iPortB = FreePort();
        settings.SavePort(iPortB);
        return iB->startServer();
    }

    void StartA()
    {
        iA = iHomeA.MakeEngine();
        SettingsManager& settings = *iA->GetSettingsManager();
        settings.WriteDefaultDownloadPath(DownloadFolder());
        if (settings.Sites().isEmpty())
            settings.AddSite(
                SiteInfo(KSiteName, QStringLiteral("127.0.0.1"), KUser, KPassword, iPortB, -1));
        iSiteId = settings.Sites().constFirst().id();
        iA->StartVirtualFilesystem();
    }

    // B's folder shows in A's virtual root once A's browsing session is up.
    bool WaitUntilABrowsesB(ListingCollector& aCollector)
    {
        return PumpUntil(
            [&] { return aCollector.List(*iA->GetVirtualFilesystem(), "/").contains(KSiteName); },
            KWaitMs);
    }
};

} // namespace

class tst_Engine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // The peer server
    void secondStartKeepsOneListener();
    void startAfterFailedListenTakesThePort();

    // Following the settings
    void siteSettingsRebuildSites();
    void sharedFolderChangesAreServed();
    void portChangeMovesListenerAndSiteFollows();

    // End to end
    void folderDownloadSurvivesRestart();

private:
    QString iOriginalDirectory;
};

void tst_Engine::initTestCase()
{
    iOriginalDirectory = QDir::currentPath();
    StandardPaths::enablePortableMode(true);
}

void tst_Engine::cleanup()
{
    // Objects that the engines handed to deleteLater as they ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Engine::cleanupTestCase()
{
    QDir::setCurrent(iOriginalDirectory);
}

void tst_Engine::secondStartKeepsOneListener()
{
    // The port is stored by an earlier run, so no port change starts a server.
    NodeHome home;
    const int port = FreePort();
    home.MakeEngine()->GetSettingsManager()->SavePort(port);
    std::unique_ptr<Engine> engine = home.MakeEngine();
    QVERIFY(IsFree(port));

    QVERIFY(engine->startServer());
    QVERIFY(engine->startServer());
    QVERIFY(Accepts(port));

    engine->shutdownServer();
    QVERIFY2(IsFree(port), "a server outlived shutdownServer");
    QVERIFY(engine->GetServerMonitor()->SessionMonitors().isEmpty());
    engine->shutdownServer();

    QVERIFY(engine->startServer());
    QVERIFY(Accepts(port));
}

void tst_Engine::startAfterFailedListenTakesThePort()
{
    NodeHome home;
    std::unique_ptr<Engine> engine = home.MakeEngine();
    const int port = FreePort();
    auto blocker = std::make_unique<QTcpServer>();
    QVERIFY(blocker->listen(QHostAddress::AnyIPv4, quint16(port)));
    engine->GetSettingsManager()->SavePort(port);

    QVERIFY(!engine->startServer());
    blocker.reset();
    QVERIFY(engine->startServer());
    QVERIFY(Accepts(port));
    engine->shutdownServer();
    QVERIFY(IsFree(port));
}

void tst_Engine::siteSettingsRebuildSites()
{
    // Nothing listens at the sites' port: the sites exist but stay offline.
    NodeHome home;
    std::unique_ptr<Engine> engine = home.MakeEngine();
    SettingsManager& settings = *engine->GetSettingsManager();
    SiteManager& sites = *engine->GetSiteManager();
    const int port = FreePort();
    const QString address = QStringLiteral("127.0.0.1");

    settings.AddSite(SiteInfo("one", address, KUser, KPassword, port, -1));
    QVERIFY2(sites.AllSiteNames().isEmpty(), "a site was made before the sites were started");
    engine->StartVirtualFilesystem();
    QCOMPARE(sites.AllSiteNames(), QStringList({"one"}));

    settings.AddSite(SiteInfo("two", address, KUser, KPassword, port, -1));
    QCOMPARE(sites.AllSiteNames(), QStringList({"one", "two"}));

    // An edited site is dropped and made anew from the new values.
    const int firstId = settings.Sites().at(0).id();
    settings.UpdateSite(SiteInfo("renamed", address, KUser, KPassword, port, firstId));
    QCOMPARE(sites.AllSiteNames(), QStringList({"two", "renamed"}));

    const int secondId = settings.Sites().at(1).id();
    QCOMPARE(settings.Sites().at(1).name(), QStringLiteral("two"));
    settings.RemoveSite(secondId);
    QCOMPARE(sites.AllSiteNames(), QStringList({"renamed"}));
}

void tst_Engine::sharedFolderChangesAreServed()
{
    TwoNodes nodes;
    QVERIFY(nodes.StartB());
    nodes.StartA();
    ListingCollector collector;
    QVERIFY(nodes.WaitUntilABrowsesB(collector));
    VirtualFilesystem& filesystem = *nodes.iA->GetVirtualFilesystem();
    QCOMPARE(collector.List(filesystem, "/B/"), QStringList({"shared"}));

    const QString extra = nodes.iHomeB.Path() + QStringLiteral("/extra");
    QVERIFY(QDir().mkpath(extra));
    SettingsManager& settingsB = *nodes.iB->GetSettingsManager();
    settingsB.AddShare(Share(extra));
    QCOMPARE(collector.List(filesystem, "/B/"), QStringList({"extra", "shared"}));

    settingsB.RemoveShare(settingsB.Shares().constFirst().id());
    QCOMPARE(collector.List(filesystem, "/B/"), QStringList({"extra"}));
}

void tst_Engine::portChangeMovesListenerAndSiteFollows()
{
    TwoNodes nodes;
    QVERIFY(nodes.StartB());
    nodes.StartA();
    SiteManager& sitesA = *nodes.iA->GetSiteManager();
    const int reconnectMs = 500;
    sitesA.SetReconnectInterval(reconnectMs);
    QVERIFY(PumpUntil([&] { return sitesA.IsSiteOnline(KSiteName); }, KWaitMs));

    // A's site is edited to a port where nothing listens yet: the rebuilt site
    // fails to connect and stays offline.
    const int newPort = FreePort();
    SettingsManager& settingsA = *nodes.iA->GetSettingsManager();
    settingsA.UpdateSite(
        SiteInfo(KSiteName, "127.0.0.1", KUser, KPassword, newPort, nodes.iSiteId));
    QVERIFY(
        PumpUntil([&] { return sitesA.OfflineSiteNames() == QStringList{KSiteName}; }, KWaitMs));

    // B's new server opens its activity log in B's own directory.
    const int oldPort = nodes.iPortB;
    nodes.iHomeB.Enter();
    nodes.iB->GetSettingsManager()->SavePort(newPort);
    nodes.iHomeA.Enter();
    QVERIFY(IsFree(oldPort));
    QVERIFY(Accepts(newPort));

    // Only the reconnect timer can bring the site back now.
    QVERIFY(PumpUntil([&] { return sitesA.IsSiteOnline(KSiteName); }, 2 * reconnectMs + 5000));
    ListingCollector collector;
    QVERIFY(nodes.WaitUntilABrowsesB(collector));
}

void tst_Engine::folderDownloadSurvivesRestart()
{
    TwoNodes nodes;
    const qint64 bigSize = 16ll << 20;
    const QString shared = nodes.SharedFolder();
    WriteFile(shared + "/big.bin", bigSize, 1);
    WriteFile(shared + "/small.txt", 1000, 2);
    WriteFile(shared + "/empty.txt", 0, 3);
    WriteFile(shared + "/sub/inner.bin", 200000, 4);
    QVERIFY(nodes.StartB());
    nodes.StartA();

    ListingCollector collector;
    QVERIFY(nodes.WaitUntilABrowsesB(collector));
    VirtualFilesystem& filesystem = *nodes.iA->GetVirtualFilesystem();
    QCOMPARE(collector.List(filesystem, "/B/"), QStringList({"shared"}));
    QCOMPARE(collector.List(filesystem, "/B/shared/"),
             QStringList({"sub", "big.bin", "empty.txt", "small.txt"}));

    nodes.iA->GetDownloadManager()->DownloadFile(QStringLiteral("/B/shared/"));
    const QString localRoot = nodes.DownloadFolder() + QStringLiteral("B/shared");
    const QString localBig = localRoot + QStringLiteral("/big.bin");
    QVERIFY(PumpUntil([&] { return QFileInfo(localBig).size() > 0; }, KWaitMs));

    // Destroyed mid-transfer: the saved list is written, the local file kept.
    nodes.iA.reset();
    const qint64 interruptedAt = QFileInfo(localBig).size();
    QVERIFY2(interruptedAt > 0 && interruptedAt < bigSize,
             qPrintable(QString("interrupted at %1").arg(interruptedAt)));
    QVERIFY(QFileInfo::exists(nodes.iHomeA.Path() + "/resume.dat"));

    nodes.StartA();
    DownloadManager& downloads = *nodes.iA->GetDownloadManager();
    QCOMPARE(downloads.DownloadItemInterfaces().size(), 1);
    DownloadItemInterface& download = *downloads.DownloadItemInterfaces().constFirst();
    QCOMPARE(download.RemotePath(), QStringLiteral("/B/shared/"));

    // The transfer continues from the local file's end: it never shrinks.
    qint64 smallest = interruptedAt;
    QVERIFY(PumpUntil([&] { return download.Status() == ECompletedStatus; }, 4 * KWaitMs,
                      [&] { smallest = qMin(smallest, QFileInfo(localBig).size()); }));
    QCOMPARE(smallest, interruptedAt);

    QCOMPARE(FilesBelow(localRoot), FilesBelow(shared));
    for (const QString& file : FilesBelow(shared))
        QVERIFY2(ReadAll(localRoot + "/" + file) == ReadAll(shared + "/" + file), qPrintable(file));
}

QTEST_GUILESS_MAIN(tst_Engine)
#include "tst_engine.moc"
