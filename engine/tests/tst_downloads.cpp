#include "download/download.h"
#include "download/downloadmanager.h"
#include "log/standardpaths.h"
#include "serving/filesharemanager.h"
#include "serving/server.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"
#include "vfs/virtualfilesystem.h"
#include "testsupport/scriptedpeer.h"
#include "testsupport/silentpeer.h"
#include "testsupport/testdata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {
// Shared by RecordingHandler, the test that installs it, and cleanup, which puts the old handler
// back.
QStringList gDebugLines;
QtMessageHandler gPreviousHandler = nullptr;
// True while the recording handler is installed. A failed check leaves a test early, so the
// handler is taken out in cleanup and not at the end of the test.
bool gRecording = false;

// Keeps every debug line, so a test can wait for the one that shows a refusal.
void RecordingHandler(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    // Message types are not told apart: warnings and the rest are kept as well, and the earlier
    // handler still gets each message.
    gDebugLines << aMessage;
    if (gPreviousHandler)
        gPreviousHandler(aType, aContext, aMessage);
}

// Milliseconds, as an upper limit: the waits that use it end as soon as their condition holds.
const int KTimeout = 60000;
// Large enough that a pause, a stop or a restart can catch the transfer midway.
const int KBigSize = 12 * 1000 * 1000 + 123;
// Set in a child process that runs one test under a file size limit.
const char KFullDiskChild[] = "CORVANTELIX_FULL_DISK_CHILD";
// Where the "disk" fills: no multiple of the peer's part size.
const rlim_t KDiskLimit = 3 * 1000 * 1000 + 7;
// The child's own waits; a failed one waits as long again to report.
const int KChildTimeout = 20000;

// Makes the parent folders too, and an empty array gives an empty file. A failed check returns
// from this helper only, not from its caller.
void WriteFile(const QString& aPath, const QByteArray& aData)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(aData), qint64(aData.size()));
}

// The same seed gives the same bytes on each run. The files get different seeds, so data that
// lands in the wrong file shows up in a comparison.
QByteArray RandomBytes(int aSize, quint32 aSeed)
{
    QRandomGenerator generator(aSeed);
    QByteArray bytes(aSize, Qt::Uninitialized);
    for (int i = 0; i < aSize; ++i)
        bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}

// Every entry below a folder, with a file's content, as one comparable list.
QStringList Tree(const QString& aRoot)
{
    QStringList entries;
    QDirIterator it(aRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(aRoot.size());
        if (it.fileInfo().isDir())
            entries << relative + QLatin1Char('/');
        else
            entries << relative + QLatin1Char(' ') + QString::fromLatin1(ReadAll(path).toHex());
    }
    entries.sort();
    return entries;
}

// The files below a folder path (ending in "/"), or the one file of a file
// path, with their bytes, by their path below it.
QMap<QString, QByteArray> Files(const QString& aPath)
{
    QMap<QString, QByteArray> files;
    if (!aPath.endsWith(QLatin1Char('/'))) {
        if (QFileInfo::exists(aPath))
            files.insert(QString(), ReadAll(aPath));
        return files;
    }
    QDirIterator it(aPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(aPath.size()), ReadAll(path));
    }
    return files;
}
}

// Two nodes in one process: a peer that publishes the folder "s", and a node
// whose site "p" is that peer and which downloads from it.
class TestDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void statusFollowsTheRootPhase_data();
    void statusFollowsTheRootPhase();
    void fileAndNestedFolderArriveWhole();
    void refusedFilesStopOnlyThemselvesUntilResumed_data();
    void refusedFilesStopOnlyThemselvesUntilResumed();
    void oneFailingFileLetsTheFolderFetchTheRest_data();
    void oneFailingFileLetsTheFolderFetchTheRest();
    void fileChangedOnThePeerEndsWholeAfterOneResume_data();
    void fileChangedOnThePeerEndsWholeAfterOneResume();
    void resumedWhileTheFaultLastsStopsAgainAtOnce();
    void folderTooLongForOneListingIsNeverComplete();
    void pauseAndResumeContinueFromTheLocalSize();
    void pausedFolderHandsNothingToItsNextFile();
    void stoppingAFolderMidFileTouchesNoOtherFile_data();
    void stoppingAFolderMidFileTouchesNoOtherFile();
    void peerThatStopsMidFileIsResumedAfterTheRetry();
    void fileWithoutAnswerTakesNoOtherFilesData();
    void restartRestoresActivePausedAndCompleteDownloads();
    void restoredPausedDownloadShowsWhatIsOnDisk_data();
    void restoredPausedDownloadShowsWhatIsOnDisk();
    void silentSourceFailsTheSessionWithinTheTimeLimit();
    void fullDiskStopsTheDownloadUntilResumed_data();
    void fullDiskStopsTheDownloadUntilResumed();
    void cancelWithDeleteLeavesAnotherDownloadsFiles_data();
    void cancelWithDeleteLeavesAnotherDownloadsFiles();

private:
    void StartPeer();
    void StartManager();
    Download* DownloadById(int aId);
    void PauseOnFirstBytes(Download* aDownload, quint64& aPausedAt);
    // Adds the site "q" for a scripted peer and waits until it is online.
    void AddScriptedSite(ScriptedPeer& aPeer);
    static void RecordDebugLines();
    static bool DebugLineContains(const QString& aFirst, const QString& aSecond);

    QTemporaryDir iDir;
    QString iPrevious;
    QByteArray iBig;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    FileShareManager iPeerShares;
    Server* iServer = nullptr;
    int iPort = 0;
    FileShareManager iLocalShares;
    std::unique_ptr<SiteManager> iSites;
    std::unique_ptr<VirtualFilesystem> iVfs;
    std::unique_ptr<DownloadManager> iManager;
    QString iFolder;
    // The site of a scripted peer, removed after each test.
    SiteInfo iScriptedSite;
};

// The order matters: the working directory is set before files are written to relative paths, the
// account exists before the peer starts, and the peer has its port before the site that names it
// is added.
void TestDownloads::initTestCase()
{
    StandardPaths::enablePortableMode(true);
    iPrevious = QDir::currentPath();
    QDir::setCurrent(iDir.path());

    iBig = RandomBytes(KBigSize, 7);
    WriteFile(QStringLiteral("s/big"), iBig);
    WriteFile(QStringLiteral("s/c"), RandomBytes(1000, 1));
    WriteFile(QStringLiteral("s/d"), RandomBytes(2000, 2));
    WriteFile(QStringLiteral("s/tree/a.txt"), "first file\n");
    WriteFile(QStringLiteral("s/tree/sub/b.bin"), RandomBytes(100007, 3));
    WriteFile(QStringLiteral("s/tree/sub/zero"), QByteArray());
    QVERIFY(QDir().mkpath(QStringLiteral("s/tree/empty")));
    // A large first file and a small second one: a stop during a must leave b untouched.
    WriteFile(QStringLiteral("s/pair/a"), RandomBytes(4 * 1000 * 1000, 4));
    WriteFile(QStringLiteral("s/pair/b"), RandomBytes(1000, 5));

    iSettings = std::make_unique<SettingsManager>();
    Client account;
    account.SetUsername(QStringLiteral("u"));
    account.SetPassword(QStringLiteral("pw"));
    QVERIFY(iSettings->AddClient(account));
    iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
    QVERIFY(iPeerShares.AddDirToSharedFolders(iDir.path() + QStringLiteral("/s")));
    StartPeer();

    iSites = std::make_unique<SiteManager>(iLocalShares);
    // Kept short because one test takes the peer away and waits for the site to come back.
    iSites->SetReconnectInterval(200);
    iSites->addSite(SiteInfo(QStringLiteral("p"), QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                             QStringLiteral("pw"), iPort, -1));
    iVfs = std::make_unique<VirtualFilesystem>(*iSites, iLocalShares);
    // The tests that download from p rely on this and do not wait for the site themselves.
    QTRY_VERIFY_WITH_TIMEOUT(iSites->IsSiteOnline(QStringLiteral("p")), KTimeout);
}

// Expects the earlier server to be deleted already, since the pointer is overwritten. The first
// call stores the port that startLocal got, which later calls listen on again.
void TestDownloads::StartPeer()
{
    iServer = new Server(iPeerShares, *iAuthentication, nullptr);
    if (!iPort) {
        QVERIFY(iServer->startLocal());
        iPort = iServer->port();
    } else {
        // The site knows the peer by its port, so it comes back on the same one.
        QVERIFY(iServer->listen(QHostAddress::LocalHost, quint16(iPort)));
    }
}

void TestDownloads::init()
{
    iFolder = QStringLiteral("./dl-%1/").arg(QString::fromLatin1(QTest::currentTestFunction()));
    // Each row in a folder of its own.
    if (QTest::currentDataTag())
        iFolder += QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')) + QLatin1Char('/');
    iSettings->WriteDefaultDownloadPath(iFolder);
    QFile::remove(DownloadManager::ResumeFilePath());
}

// Checks the default retry interval before shortening it to 100 ms, so that the pauses of 500 ms
// in the tests leave room for several retries. Callers have iManager empty at this point;
// otherwise the new manager would be built before the old one was destroyed.
void TestDownloads::StartManager()
{
    iManager = std::make_unique<DownloadManager>(*iVfs, *iSites, *iSettings);
    QCOMPARE(iManager->RetryInterval(), 5000);
    iManager->SetRetryInterval(100);
}

void TestDownloads::cleanup()
{
    if (gRecording) {
        qInstallMessageHandler(gPreviousHandler);
        gRecording = false;
    }
    iManager.reset();
    if (iScriptedSite.id() >= 0) {
        iSites->removeSite(iScriptedSite);
        iScriptedSite = SiteInfo();
    }
}

// Users go before what they use: the manager, the file system and the sites, then the peer, then
// its accounts and settings. iServer may be null after a test that failed without its peer, which
// delete accepts. The directory changes back before iDir is removed along with the test object.
void TestDownloads::cleanupTestCase()
{
    iManager.reset();
    iVfs.reset();
    iSites.reset();
    delete iServer;
    iServer = nullptr;
    iAuthentication.reset();
    iSettings.reset();
    QDir::setCurrent(iPrevious);
}

// Ids count up from 1 in the order of the requests, which is how the tests know them.
Download* TestDownloads::DownloadById(int aId)
{
    return static_cast<Download*>(iManager->DownloadItemInterfaceById(aId));
}

// Pauses aDownload on the first report of bytes that leaves it unfinished, and
// records in aPausedAt how much it then had.
void TestDownloads::PauseOnFirstBytes(Download* aDownload, quint64& aPausedAt)
{
    // The connection lasts as long as the manager, but aPausedAt stays nonzero after the first
    // pause, so a resumed download is not paused again. The size is noted before Pause is called,
    // so a later comparison shows whether anything was still written.
    connect(iManager.get(), &DownloadManager::DownloadItemInterfaceChanged, this,
            [aDownload, &aPausedAt](DownloadItemInterface*) {
                if (!aPausedAt && aDownload->DownloadedSize() > 0
                    && aDownload->Status() != ECompletedStatus) {
                    aPausedAt = aDownload->DownloadedSize();
                    aDownload->Pause();
                }
            });
}

void TestDownloads::AddScriptedSite(ScriptedPeer& aPeer)
{
    QVERIFY(aPeer.startLocal());
    iScriptedSite = SiteInfo(QStringLiteral("q"), QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                             QStringLiteral("pw"), aPeer.port(), 99);
    iSites->addSite(iScriptedSite);
    QTRY_VERIFY_WITH_TIMEOUT(iSites->IsSiteOnline(QStringLiteral("q")), KTimeout);
}

void TestDownloads::RecordDebugLines()
{
    gDebugLines.clear();
    gPreviousHandler = qInstallMessageHandler(RecordingHandler);
    gRecording = true;
}

bool TestDownloads::DebugLineContains(const QString& aFirst, const QString& aSecond)
{
    for (const QString& line : std::as_const(gDebugLines)) {
        if (line.contains(aFirst) && line.contains(aSecond))
            return true;
    }
    return false;
}

void TestDownloads::statusFollowsTheRootPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("status");
    // Indexed by phase, so it needs one entry for each phase in the order of the enumeration.
    // Entries 3 and 4, for instance, both expect EDownloadingStatus.
    const int statuses[] = {ENotStartedStatus, EPreparingStatus,  EPreparingStatus,  EDownloadingStatus,
                            EDownloadingStatus, EVerifyingStatus, EVerifyingStatus, ERepairingStatus,
                            ERepairingStatus,   ECompletedStatus};
    for (int phase = DownloadItemInfo::ENotStartedPhase; phase <= DownloadItemInfo::ECompletedPhase; ++phase)
        QTest::addRow("phase %d", phase) << phase << statuses[phase];
}

void TestDownloads::statusFollowsTheRootPhase()
{
    QFETCH(int, phase);
    QFETCH(int, status);
    QCOMPARE(Download::StatusOfPhase(DownloadItemInfo::TDownloadPhase(phase)), status);
}

void TestDownloads::fileAndNestedFolderArriveWhole()
{
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/big")));
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/tree/")));
    Download* file = DownloadById(1);
    Download* folder = DownloadById(2);

    QTRY_COMPARE_WITH_TIMEOUT(file->Status(), int(ECompletedStatus), KTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(ECompletedStatus), KTimeout);

    // The remote path "/p/s/big" is kept whole below the download folder, site name included.
    QCOMPARE(file->LocalPath(), iFolder + QStringLiteral("p/s/big"));
    QCOMPARE(ReadAll(file->LocalPath()), iBig);
    QCOMPARE(file->DownloadedSize(), quint64(KBigSize));
    QCOMPARE(Tree(iFolder + QStringLiteral("p/s/tree")), Tree(QStringLiteral("s/tree")));
    // 11 bytes of a.txt and 100007 of b.bin; the empty file and the folders add nothing.
    QCOMPARE(folder->TotalSize(), quint64(11 + 100007));
    QCOMPARE(folder->DownloadedSize(), folder->TotalSize());
}

void TestDownloads::refusedFilesStopOnlyThemselvesUntilResumed_data()
{
    QTest::addColumn<bool>("pausedFirst");
    QTest::newRow("resumed") << false;
    QTest::newRow("paused after the error, then resumed") << true;
}

void TestDownloads::refusedFilesStopOnlyThemselvesUntilResumed()
{
    QFETCH(bool, pausedFirst);
    // Two files of the folder, at two levels, are links out of the download
    // folder: each is refused when it is to be written, and stops alone;
    // the rest of the folder is fetched, and the download then shows the
    // error until it is resumed.
    const QString outside = iDir.path() + QStringLiteral("/outside");
    WriteFile(outside, "keep");
    const QString tree = iFolder + QStringLiteral("p/s/tree/");
    const QStringList links{tree + QStringLiteral("a.txt"), tree + QStringLiteral("sub/b.bin")};
    QVERIFY(QDir().mkpath(tree + QStringLiteral("sub")));
    for (const QString& link : links)
        QVERIFY(QFile::link(outside, link));
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/tree/")));
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/missing")));
    Download* folder = DownloadById(1);
    Download* missing = DownloadById(2);

    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    // The peer has no such file: nothing is made of it, and it shows the error.
    QTRY_COMPARE_WITH_TIMEOUT(missing->Status(), int(EErrorStatus), KTimeout);
    // The other files and the empty folder are there.
    QVERIFY(QFileInfo(tree + QStringLiteral("sub/zero")).isFile());
    QVERIFY(QFileInfo(tree + QStringLiteral("empty")).isDir());
    // Many retries and site sessions later, nothing of the folder went on.
    const QStringList stopped = Tree(tree);
    QTest::qWait(1500);
    QCOMPARE(Tree(tree), stopped);
    QCOMPARE(folder->Status(), int(EErrorStatus));
    QCOMPARE(ReadAll(outside), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(missing->LocalPath()));
    QCOMPARE(missing->GetDownloadState().State(), DownloadState::EActiveDownloadState);
    QCOMPARE(folder->GetDownloadState().State(), DownloadState::EActiveDownloadState);

    for (const QString& link : links)
        QVERIFY(QFile::remove(link));
    if (pausedFirst) {
        QVERIFY(folder->Pause());
        QCOMPARE(folder->GetDownloadState().State(), DownloadState::EPausedDownloadState);
        QCOMPARE(folder->Status(), int(EPausedStatus));
    }
    // One resume restarts every stopped file below the folder.
    QVERIFY(folder->Resume());
    QVERIFY(folder->Status() != EErrorStatus);
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(Tree(tree), Tree(QStringLiteral("s/tree/")));
    QCOMPARE(ReadAll(outside), QByteArray("keep"));
    QCOMPARE(missing->Status(), int(EErrorStatus));
}

void TestDownloads::oneFailingFileLetsTheFolderFetchTheRest_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::newRow("removed after the listing") << QStringLiteral("vanished") << QStringLiteral("no such file");
    QTest::newRow("refused by closing the link") << QStringLiteral("refused") << QStringLiteral("closed the link");
}

void TestDownloads::oneFailingFileLetsTheFolderFetchTheRest()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    // Small files around the failing one, and one of several parts after it.
    ScriptedPeer peer;
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 12; ++i)
        files.insert(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), RandomBytes(1000 + 1700 * i, 40 + i));
    files.insert(QStringLiteral("g-big"), RandomBytes(160000, 60));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        peer.SetFile(QStringLiteral("/w/") + file.key(), file.value());
    const QString failing = QStringLiteral("/w/f05");
    if (fault == QLatin1String("vanished"))
        peer.Vanish(failing);
    else
        peer.Refuse(failing);
    AddScriptedSite(peer);
    RecordDebugLines();
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/q/w/")));
    Download* folder = DownloadById(1);
    folder->SetReportInterval(1);
    const QString local = iFolder + QStringLiteral("q/w/");
    QMap<QString, QByteArray> others = files;
    others.remove(QStringLiteral("f05"));
    // The error shows only once every other file is there.
    bool earlyError = false;
    connect(iManager.get(), &DownloadManager::DownloadItemInterfaceChanged, this, [&](DownloadItemInterface*) {
        if (folder->Status() != EErrorStatus)
            return;
        QMap<QString, QByteArray> got = Files(local);
        got.remove(QStringLiteral("f05"));
        earlyError = earlyError || got != others;
    });

    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    QMap<QString, QByteArray> got = Files(local);
    QCOMPARE(got.take(QStringLiteral("f05")), QByteArray());
    QVERIFY(got == others);
    QVERIFY(!earlyError);
    QVERIFY(DebugLineContains(QStringLiteral("/q/w/f05"), cause));
    // The failed file takes no session again: retries ask nothing of it.
    const int asked = peer.iRequests.filter(QStringLiteral(" /w/f05")).size();
    QTest::qWait(1000);
    QCOMPARE(peer.iRequests.filter(QStringLiteral(" /w/f05")).size(), asked);
    QCOMPARE(folder->Status(), int(EErrorStatus));

    // Once the peer serves it, one resume fetches it.
    peer.Vanish(failing, false);
    peer.Refuse(failing, false);
    QVERIFY(folder->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(ECompletedStatus), KTimeout);
    QVERIFY(Files(local) == files);
}

void TestDownloads::fileChangedOnThePeerEndsWholeAfterOneResume_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("cause");
    // Sizes that fit one part and sizes of several.
    QTest::newRow("shrunk, small") << 6400 << 3000 << QStringLiteral("ended before the file's size");
    QTest::newRow("shrunk, large") << 250000 << 120000 << QStringLiteral("ended before the file's size");
    QTest::newRow("grown, small") << 3000 << 6400 << QStringLiteral("more than the file's size");
    QTest::newRow("grown, large") << 120000 << 120000 + 1048576 << QStringLiteral("more than the file's size");
}

void TestDownloads::fileChangedOnThePeerEndsWholeAfterOneResume()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QString, cause);
    // The file changes between the peer's answer about its size and its data.
    ScriptedPeer peer;
    const QByteArray a = RandomBytes(5000, 71);
    const QByteArray old = RandomBytes(before, 74);
    const QByteArray changed = RandomBytes(after, 72);
    const QByteArray c = RandomBytes(70000, 73);
    peer.SetFile(QStringLiteral("/v/a"), a);
    peer.SetFile(QStringLiteral("/v/b"), old);
    peer.SetFile(QStringLiteral("/v/c"), c);
    peer.ChangeAfterSize(QStringLiteral("/v/b"), changed);
    // An earlier run fetched the start of the old version.
    const QString local = iFolder + QStringLiteral("q/v/");
    WriteFile(local + QStringLiteral("b"), old.left(2000));
    AddScriptedSite(peer);
    RecordDebugLines();
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/q/v/")));
    Download* folder = DownloadById(1);

    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    QCOMPARE(ReadAll(local + QStringLiteral("a")), a);
    QCOMPARE(ReadAll(local + QStringLiteral("c")), c);
    QVERIFY(QFileInfo(local + QStringLiteral("b")).size() <= before);
    QVERIFY(DebugLineContains(QStringLiteral("/q/v/b"), cause));
    QVERIFY(!DebugLineContains(QStringLiteral("/q/v/b"), QStringLiteral("disk full")));

    // The size is asked again, and the new one starts the file over.
    QVERIFY(folder->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(ReadAll(local + QStringLiteral("b")), changed);
    QCOMPARE(ReadAll(local + QStringLiteral("a")), a);
    QCOMPARE(ReadAll(local + QStringLiteral("c")), c);
    QCOMPARE(folder->DownloadedSize(), quint64(a.size() + changed.size() + c.size()));
}

void TestDownloads::resumedWhileTheFaultLastsStopsAgainAtOnce()
{
    // The folder's first file is longer on disk than at the peer, which
    // fails it each time it is about to be fetched.
    const QString pair = iFolder + QStringLiteral("p/s/pair/");
    WriteFile(pair + QStringLiteral("a"), RandomBytes(4 * 1000 * 1000 + 1, 6));
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/pair/")));
    Download* folder = DownloadById(1);
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    // Long enough for a retry to have taken a session for the stopped download.
    QTest::qWait(1000);

    // The rest of the folder is fetched meanwhile.
    QCOMPARE(ReadAll(pair + QStringLiteral("b")), ReadAll(QStringLiteral("s/pair/b")));

    // Restarted, the first file fails again at once, and stays as it is.
    folder->Resume();
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    QTest::qWait(1500);
    QCOMPARE(folder->Status(), int(EErrorStatus));
    QCOMPARE(ReadAll(pair + QStringLiteral("b")), ReadAll(QStringLiteral("s/pair/b")));
    QCOMPARE(QFileInfo(pair + QStringLiteral("a")).size(), qint64(4 * 1000 * 1000 + 1));
}

void TestDownloads::folderTooLongForOneListingIsNeverComplete()
{
    // 2000 entries of 36 bytes each: about 1800 fit one message, the rest are
    // cut by the peer without a word on the wire.
    const QString remote = QStringLiteral("s/many");
    QVERIFY(QDir().mkpath(remote));
    // Nine digits padded with zeros give all names the same length, from f000000000 to f000001999.
    for (int i = 0; i < 2000; ++i)
        WriteFile(remote + QStringLiteral("/f%1").arg(i, 9, 10, QLatin1Char('0')), QByteArray());

    // A line left from an earlier recording could end the wait below at once.
    gDebugLines.clear();
    gPreviousHandler = qInstallMessageHandler(RecordingHandler);
    gRecording = true;
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/many/")));
    Download* folder = DownloadById(1);
    // The refusal is recognised by its log line, so rewording that message makes the wait below
    // time out.
    const auto refused = [] {
        for (const QString& line : std::as_const(gDebugLines))
            if (line.contains(QLatin1String("may be incomplete")))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused(), 20000);
    QTest::qWait(500);

    QVERIFY(folder->Status() != ECompletedStatus);
    QCOMPARE(folder->GetDownloadState().State(), DownloadState::EActiveDownloadState);
    // Nothing of the partial listing is fetched.
    QVERIFY(!QFileInfo::exists(iFolder + QStringLiteral("p/s/many")));
    QVERIFY(QDir(remote).removeRecursively());
}

void TestDownloads::pauseAndResumeContinueFromTheLocalSize()
{
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/big")));
    Download* download = DownloadById(1);
    download->SetReportInterval(1);
    quint64 pausedAt = 0;
    PauseOnFirstBytes(download, pausedAt);
    QTRY_VERIFY_WITH_TIMEOUT(pausedAt > 0, KTimeout);
    QVERIFY(pausedAt < quint64(KBigSize));

    QTest::qWait(300);
    QCOMPARE(QFileInfo(download->LocalPath()).size(), qint64(pausedAt));
    QCOMPARE(download->GetDownloadState().State(), DownloadState::EPausedDownloadState);
    QCOMPARE(download->Status(), int(EPausedStatus));

    QVERIFY(download->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(ReadAll(download->LocalPath()), iBig);
    QCOMPARE(download->GetDownloadState().State(), DownloadState::ECompletedDownloadState);
}

void TestDownloads::pausedFolderHandsNothingToItsNextFile()
{
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/pair/")));
    Download* download = DownloadById(1);
    download->SetReportInterval(1);
    quint64 pausedAt = 0;
    PauseOnFirstBytes(download, pausedAt);
    QTRY_VERIFY_WITH_TIMEOUT(pausedAt > 0, KTimeout);
    const QString first = iFolder + QStringLiteral("p/s/pair/a");
    const QString second = iFolder + QStringLiteral("p/s/pair/b");
    // Confirms that the pause came during the first file. With that file whole, the checks below
    // would prove nothing.
    QVERIFY(QFileInfo(first).size() < 4 * 1000 * 1000);

    // The rest of the first file was still on the way: the second must not
    // get the session nor an empty file, and the first takes nothing more.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(second));
    // pausedAt counts the whole folder, and equals the size of the first file because the second
    // has not begun.
    QCOMPARE(QFileInfo(first).size(), qint64(pausedAt));

    QVERIFY(download->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(Tree(iFolder + QStringLiteral("p/s/pair")), Tree(QStringLiteral("s/pair")));
}

// The text in how picks the action taken in the middle of the transfer, and firstKept says whether
// the partial first file must still be there afterwards.
void TestDownloads::stoppingAFolderMidFileTouchesNoOtherFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("firstKept");
    QTest::newRow("cancel keeping files") << QStringLiteral("cancel") << true;
    QTest::newRow("cancel deleting files") << QStringLiteral("cancel and delete") << false;
    QTest::newRow("shutdown") << QStringLiteral("shutdown") << true;
}

void TestDownloads::stoppingAFolderMidFileTouchesNoOtherFile()
{
    QFETCH(QString, how);
    QFETCH(bool, firstKept);

    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/pair/")));
    Download* download = DownloadById(1);
    download->SetReportInterval(1);
    bool stopped = false;
    connect(iManager.get(), &DownloadManager::DownloadItemInterfaceChanged, this, [&](DownloadItemInterface*) {
        if (stopped || download->DownloadedSize() == 0 || download->Status() == ECompletedStatus)
            return;
        stopped = true;
        if (how == QLatin1String("shutdown"))
            QTimer::singleShot(0, this, [this] { iManager.reset(); });
        else
            QVERIFY(download->Cancel(how == QLatin1String("cancel and delete")));
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, KTimeout);
    QTest::qWait(300);

    const QString first = iFolder + QStringLiteral("p/s/pair/a");
    QCOMPARE(QFile::exists(first), firstKept);
    if (firstKept)
        QVERIFY(QFileInfo(first).size() < 4 * 1000 * 1000);
    QVERIFY(!QFile::exists(iFolder + QStringLiteral("p/s/pair/b")));
}

void TestDownloads::peerThatStopsMidFileIsResumedAfterTheRetry()
{
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/big")));
    Download* download = DownloadById(1);
    download->SetReportInterval(1);
    // Stopped three times, each time with progress since the last: a lost
    // link, never the peer refusing the file.
    quint64 lastStop = 0;
    for (int stop = 0; stop < 3; ++stop) {
        bool stopped = false;
        const auto connection = connect(iManager.get(), &DownloadManager::DownloadItemInterfaceChanged, this,
                                        [&](DownloadItemInterface*) {
                                            if (!stopped && iServer && download->DownloadedSize() > lastStop
                                                && download->Status() != ECompletedStatus) {
                                                stopped = true;
                                                delete iServer;
                                                iServer = nullptr;
                                            }
                                        });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, KTimeout);
        disconnect(connection);
        QTRY_VERIFY_WITH_TIMEOUT(!iSites->IsSiteOnline(QStringLiteral("p")), KTimeout);
        const qint64 interruptedAt = QFileInfo(download->LocalPath()).size();
        QVERIFY(interruptedAt < KBigSize);
        lastStop = quint64(interruptedAt);
        QCOMPARE(download->Status(), int(EDownloadingStatus));
        StartPeer();
    }
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(ReadAll(download->LocalPath()), iBig);
}

void TestDownloads::fileWithoutAnswerTakesNoOtherFilesData()
{
    // The requests for a folder's small files go out before the answers to
    // the earlier ones arrive. A peer that answers nothing for one of them
    // (its file shrank to the asked offset) must not make the next file's
    // data land in it, nor the next file lose it.
    ScriptedPeer peer;
    const QByteArray a = RandomBytes(4096, 11);
    const QByteArray b = RandomBytes(4096, 12);
    const QByteArray c = RandomBytes(60000, 13);
    const QByteArray d = RandomBytes(4096, 14);
    peer.SetFile(QStringLiteral("/w/a"), a);
    peer.SetFile(QStringLiteral("/w/b"), b);
    peer.SetFile(QStringLiteral("/w/c"), c);
    peer.SetFile(QStringLiteral("/w/d"), d);
    peer.Withhold(QStringLiteral("/w/a"));
    AddScriptedSite(peer);
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/q/w/")));
    Download* folder = DownloadById(1);

    const QString local = iFolder + QStringLiteral("q/w/");
    // The silence about a fails it alone; the others arrive whole.
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(EErrorStatus), KTimeout);
    QTest::qWait(300);
    QCOMPARE(QFileInfo(local + QStringLiteral("a")).size(), 0);
    QCOMPARE(ReadAll(local + QStringLiteral("b")), b);
    QCOMPARE(ReadAll(local + QStringLiteral("c")), c);
    QCOMPARE(ReadAll(local + QStringLiteral("d")), d);
    // The data of b was asked for on the link where a was asked for, before
    // the silence about a could show and end that link.
    const QString first = peer.iRequests.filter(QStringLiteral("data /w/a 0")).value(0).section(QLatin1Char(':'), 0, 0);
    QVERIFY(!first.isEmpty());
    QVERIFY(peer.iRequests.contains(first + QStringLiteral(": data /w/b 0")));

    // Once the peer sends a again, one resume brings the whole folder.
    peer.Withhold(QStringLiteral("/w/a"), false);
    QVERIFY(folder->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(folder->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(ReadAll(local + QStringLiteral("a")), a);
    QCOMPARE(ReadAll(local + QStringLiteral("b")), b);
    QCOMPARE(ReadAll(local + QStringLiteral("c")), c);
    QCOMPARE(ReadAll(local + QStringLiteral("d")), d);
}

void TestDownloads::restartRestoresActivePausedAndCompleteDownloads()
{
    iFolder = QStringLiteral("./dl/");
    iSettings->WriteDefaultDownloadPath(iFolder);
    StartManager();

    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/c")));
    QTRY_COMPARE_WITH_TIMEOUT(DownloadById(1)->Status(), int(ECompletedStatus), KTimeout);
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/d")));
    QVERIFY(DownloadById(2)->Pause());
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/big")));
    Download* active = DownloadById(3);
    active->SetReportInterval(1);
    bool ended = false;
    connect(iManager.get(), &DownloadManager::DownloadItemInterfaceChanged, this, [&](DownloadItemInterface*) {
        if (!ended && active->DownloadedSize() > 0 && active->Status() != ECompletedStatus) {
            ended = true;
            // Not inside the manager's own signal.
            QTimer::singleShot(0, this, [this] { iManager.reset(); });
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended && !iManager, KTimeout);

    // complete /p/s/c, paused /p/s/d, active /p/s/big, all into ./dl/
    QCOMPARE(ReadAll(DownloadManager::ResumeFilePath()),
             Hex("00 00 00 76 00 02 00 00 00 03"
                 " 00 00 00 20 00 00 00 0C 00 2F 00 70 00 2F 00 73 00 2F 00 63"
                 " 00 00 00 0A 00 2E 00 2F 00 64 00 6C 00 2F 00 02"
                 " 00 00 00 20 00 00 00 0C 00 2F 00 70 00 2F 00 73 00 2F 00 64"
                 " 00 00 00 0A 00 2E 00 2F 00 64 00 6C 00 2F 00 01"
                 " 00 00 00 24 00 00 00 10 00 2F 00 70 00 2F 00 73 00 2F 00 62 00 69 00 67"
                 " 00 00 00 0A 00 2E 00 2F 00 64 00 6C 00 2F 00 00"));
    const qint64 interruptedAt = QFileInfo(QStringLiteral("dl/p/s/big")).size();
    QVERIFY(interruptedAt > 0 && interruptedAt < KBigSize);
    // Neither pause nor shutdown leaves an empty file behind.
    QVERIFY(!QFile::exists(QStringLiteral("dl/p/s/d")));
    const QByteArray complete = ReadAll(QStringLiteral("dl/p/s/c"));
    QCOMPARE(complete, ReadAll(QStringLiteral("s/c")));

    StartManager();
    QStringList restored;
    for (DownloadItemInterface* item : iManager->DownloadItemInterfaces())
        restored << QString::number(item->Id()) + QLatin1Char(' ') + item->RemotePath();
    QCOMPARE(restored, (QStringList{"1 /p/s/c", "2 /p/s/d", "3 /p/s/big"}));

    QTRY_COMPARE_WITH_TIMEOUT(DownloadById(3)->Status(), int(ECompletedStatus), KTimeout);
    QCOMPARE(ReadAll(QStringLiteral("dl/p/s/big")), iBig);
    QCOMPARE(DownloadById(1)->Status(), int(ECompletedStatus));
    // A restored complete download reports what lies on disk as its size.
    QCOMPARE(DownloadById(1)->TotalSize(), quint64(1000));
    QCOMPARE(DownloadById(1)->DownloadedSize(), quint64(1000));
    QCOMPARE(ReadAll(QStringLiteral("dl/p/s/c")), complete);
    QCOMPARE(DownloadById(2)->Status(), int(EPausedStatus));
    QCOMPARE(DownloadById(2)->GetDownloadState().State(), DownloadState::EPausedDownloadState);
    QVERIFY(!QFile::exists(QStringLiteral("dl/p/s/d")));
}

void TestDownloads::restoredPausedDownloadShowsWhatIsOnDisk_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("source");
    QTest::newRow("file") << QStringLiteral("/p/s/big") << QStringLiteral("s/big");
    QTest::newRow("folder") << QStringLiteral("/p/s/tree/") << QStringLiteral("s/tree/");
}

void TestDownloads::restoredPausedDownloadShowsWhatIsOnDisk()
{
    QFETCH(QString, remote);
    QFETCH(QString, source);
    StartManager();
    QVERIFY(iManager->DownloadFile(remote));
    QVERIFY(DownloadById(1)->Pause());
    QCOMPARE(DownloadById(1)->Status(), int(EPausedStatus));
    const QString local = DownloadById(1)->LocalPath();
    iManager.reset();

    // Part of it lies on disk, as a pause in an earlier run left it.
    const QMap<QString, QByteArray> whole = Files(source);
    quint64 onDisk = 0;
    for (auto file = whole.cbegin(); file != whole.cend(); ++file) {
        const QByteArray part = file.value().left(int(file.value().size() / 3));
        WriteFile(local + file.key(), part);
        onDisk += quint64(part.size());
    }
    QVERIFY(onDisk > 0);

    StartManager();
    Download* download = DownloadById(1);
    QCOMPARE(download->Status(), int(EPausedStatus));
    QCOMPARE(download->DownloadedSize(), onDisk);
    // Paused, it asks the peer nothing: what stays is what lies on disk.
    QTest::qWait(500);
    QCOMPARE(download->Status(), int(EPausedStatus));
    QCOMPARE(download->DownloadedSize(), onDisk);
    QCOMPARE(download->GetDownloadState().State(), DownloadState::EPausedDownloadState);

    QVERIFY(download->Resume());
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(ECompletedStatus), KTimeout);
    QVERIFY(Files(local) == whole);
    quint64 total = 0;
    for (const QByteArray& content : whole)
        total += quint64(content.size());
    QCOMPARE(download->TotalSize(), total);
    QCOMPARE(download->DownloadedSize(), total);
}

void TestDownloads::silentSourceFailsTheSessionWithinTheTimeLimit()
{
    // A site that accepts the login and then answers nothing, not even the
    // file's information.
    SilentPeer peer(SilentPeer::EAfterLogin);
    QVERIFY(peer.Start());
    SiteManager sites(iLocalShares);
    sites.SetSessionTimeLimits(1000, 1000);
    sites.addSite(SiteInfo(QStringLiteral("q"), QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                           QStringLiteral("pw"), peer.port(), -1));
    QTRY_VERIFY_WITH_TIMEOUT(sites.IsSiteOnline(QStringLiteral("q")), KTimeout);

    Download download(QStringLiteral("/q/file"), sites, iFolder, 1);
    QSignalSpy failed(&download, &Download::Error);
    download.StartOrResume();
    QVERIFY(failed.wait(KTimeout));
}

void TestDownloads::fullDiskStopsTheDownloadUntilResumed_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("source");
    QTest::newRow("file") << QStringLiteral("/p/s/big") << QStringLiteral("s/big");
    // Two files larger than the disk, between two small ones.
    QTest::newRow("folder") << QStringLiteral("/p/s/full/") << QStringLiteral("s/full/");
}

void TestDownloads::fullDiskStopsTheDownloadUntilResumed()
{
    QFETCH(QString, remote);
    QFETCH(QString, source);
    if (!qEnvironmentVariableIsSet(KFullDiskChild)) {
        // The size limit holds for a whole process: this test runs again in
        // a child of its own, so that nothing else here is limited.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(KFullDiskChild), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':') +
                     QString::fromLatin1(QTest::currentDataTag())});
        const bool finished = child.waitForFinished(8 * KChildTimeout);
        if (!finished)
            child.kill();
        const QByteArray output = child.readAll();
        QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.right(6000).constData());
        return;
    }

    WriteFile(QStringLiteral("s/full/a"), RandomBytes(1000, 21));
    WriteFile(QStringLiteral("s/full/b"), RandomBytes(4 * 1000 * 1000, 22));
    WriteFile(QStringLiteral("s/full/c"), RandomBytes(4 * 1000 * 1000, 23));
    WriteFile(QStringLiteral("s/full/d"), RandomBytes(2000, 24));
    StartManager();
    // A file system that fills when a local file reaches KDiskLimit bytes:
    // writes past it fail with EFBIG instead of raising SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit unlimited;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    struct rlimit full = unlimited;
    full.rlim_cur = KDiskLimit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);

    QVERIFY(iManager->DownloadFile(remote));
    Download* download = DownloadById(1);
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(EErrorStatus), KChildTimeout);
    // It keeps what it wrote, reports it, and waits: neither the retries nor
    // the sessions they take restart any part of it.
    const QString local = download->LocalPath();
    const QMap<QString, QByteArray> whole = Files(source);
    const QMap<QString, QByteArray> stopped = Files(local);
    quint64 onDisk = 0;
    int filled = 0;
    for (auto file = stopped.cbegin(); file != stopped.cend(); ++file) {
        QVERIFY2(whole.value(file.key()).startsWith(file.value()), qPrintable(file.key()));
        onDisk += quint64(file.value().size());
        filled += file.value().size() == qsizetype(KDiskLimit) ? 1 : 0;
    }
    // The first write that fails stops the folder: no later file is tried.
    QCOMPARE(filled, 1);
    QVERIFY(stopped.value(QStringLiteral("d")).isEmpty());
    QCOMPARE(download->DownloadedSize(), onDisk);
    QTest::qWait(3000);
    QCOMPARE(download->Status(), int(EErrorStatus));
    QVERIFY(Files(local) == stopped);
    QCOMPARE(download->GetDownloadState().State(), DownloadState::EActiveDownloadState);

    // Space is freed; resuming continues from the local files' sizes.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    QVERIFY(download->Resume());
    QVERIFY(download->Status() != EErrorStatus);
    QTRY_COMPARE_WITH_TIMEOUT(download->Status(), int(ECompletedStatus), KChildTimeout);
    QVERIFY(Files(local) == whole);
}

void TestDownloads::cancelWithDeleteLeavesAnotherDownloadsFiles_data()
{
    QTest::addColumn<bool>("throughLink");
    // Which one is cancelled first: the first download or the second.
    QTest::addColumn<bool>("firstGoesFirst");
    QTest::newRow("same download folder") << false << true;
    QTest::newRow("linked download folder, the first goes") << true << true;
    QTest::newRow("linked download folder, the one through the link goes") << true << false;
}

void TestDownloads::cancelWithDeleteLeavesAnotherDownloadsFiles()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, firstGoesFirst);
    StartManager();
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/tree/")));
    Download* first = DownloadById(1);
    QTRY_COMPARE_WITH_TIMEOUT(first->Status(), int(ECompletedStatus), KTimeout);
    const QString tree = iFolder + QStringLiteral("p/s/tree/");
    const QStringList whole = Tree(QStringLiteral("s/tree/"));
    QCOMPARE(Tree(tree), whole);

    if (throughLink) {
        const QString link = QDir(iFolder).absolutePath() + QStringLiteral("-link");
        QVERIFY(QFile::link(QDir(iFolder).absolutePath(), link));
        // While one runs through the link, the same place without it is refused.
        iSettings->WriteDefaultDownloadPath(link + QLatin1Char('/'));
        QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/pair/")));
        iSettings->WriteDefaultDownloadPath(iFolder);
        QVERIFY(!iManager->DownloadFile(QStringLiteral("/p/s/pair/")));
        QVERIFY(DownloadById(2)->Cancel(false));
        iSettings->WriteDefaultDownloadPath(link + QLatin1Char('/'));
    }
    // The same folder again into the same place: complete from what is there.
    QVERIFY(iManager->DownloadFile(QStringLiteral("/p/s/tree/")));
    Download* second = static_cast<Download*>(iManager->DownloadItemInterfaces().last());
    QTRY_COMPARE_WITH_TIMEOUT(second->Status(), int(ECompletedStatus), KTimeout);

    Download* gone = firstGoesFirst ? first : second;
    Download* kept = firstGoesFirst ? second : first;
    QVERIFY(gone->Cancel(true));
    QTest::qWait(100);
    QCOMPARE(Tree(tree), whole);
    QCOMPARE(kept->Status(), int(ECompletedStatus));
    QCOMPARE(iManager->DownloadItemInterfaces().size(), 1);

    // With no other download holding them, its files go with it.
    QVERIFY(kept->Cancel(true));
    QTest::qWait(100);
    const QStringList left = Tree(tree);
    for (const QString& entry : left)
        QVERIFY2(entry.endsWith(QLatin1Char('/')), qPrintable(entry));
}

// The QCoreApplication made here gives sockets and timers their event loop, and the full-disk test
// the path of its own program.
QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
