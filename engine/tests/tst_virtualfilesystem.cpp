#include "log/standardpaths.h"
#include "serving/filesharemanager.h"
#include "serving/server.h"
#include "serving/session.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "sites/sitemanager.h"
#include "testsupport/listingrecorder.h"
#include "testsupport/testpeer.h"
#include "vfs/virtualfilesystem.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString KUser = QStringLiteral("alice");
const QString KPassword = QStringLiteral("wonderland");
// Upper limit in milliseconds for the waiting compares. They return as soon as the value matches,
// so a generous limit costs time only when a test fails.
const int KWait = 10000;

// Does not create missing folders, so mkpath has to come first. A short write counts as failure,
// because the listings are later compared by file size.
bool WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
}

} // namespace

// One node configured with two live peers, A and B, that publish different
// folders, and a site "Down" where nobody answers.
class tst_VirtualFilesystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rootListsOnlineSites_data();
    void rootListsOnlineSites();
    void siteListing_data();
    void siteListing();
    void emptyListingAtOnce_data();
    void emptyListingAtOnce();
    void observersAnsweredSeparately();
    void withdrawnObserverIsNotCalled();
    void replacedBrowsingSessionIsDeleted();
    void lostBrowsingSessionIsOpenedAgain();
    void waitingListingGoesOutOnItsOwnSiteSession();
    void stoppedPeerLeavesAndComesBack();

private:
    QStringList Root();
    // The entries of one listing of aPath, once it is answered.
    QStringList Listing(const QString& aPath);
    SiteInfo SiteOf(const QString& aName, int aPort, int aId) const
    {
        return SiteInfo(aName, QStringLiteral("127.0.0.1"), KUser, KPassword, aPort, aId);
    }

    QTemporaryDir iTmp;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    std::unique_ptr<TestPeer> iPeerA;
    std::unique_ptr<TestPeer> iPeerB;
    QTcpServer iSilent;
    // Both the site manager and the file system are constructed with this object, so it has to
    // outlive them.
    FileShareManager iLocalShares;
    std::unique_ptr<SiteManager> iSiteManager;
    std::unique_ptr<VirtualFilesystem> iFilesystem;
};

void tst_VirtualFilesystem::initTestCase()
{
    QVERIFY(iTmp.isValid());
    StandardPaths::enablePortableMode(true);
    // From here on relative paths resolve inside the temporary folder, so this comes before the
    // managers are constructed.
    QVERIFY(QDir::setCurrent(iTmp.path()));
    // Only the last path component shows up in a site's listing: this folder appears as "music/"
    // under /A/, without the "a" above it.
    const QString music = iTmp.path() + QStringLiteral("/a/music");
    const QString films = iTmp.path() + QStringLiteral("/b/films");
    QVERIFY(QDir().mkpath(music + QStringLiteral("/studio")));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/live")));
    QVERIFY(WriteFile(music + QStringLiteral("/b.flac"), "12345"));
    QVERIFY(WriteFile(music + QStringLiteral("/a.mp3"), "123"));
    QVERIFY(WriteFile(music + QStringLiteral("/live/x.ogg"), "1"));
    QVERIFY(QDir().mkpath(films));
    QVERIFY(WriteFile(films + QStringLiteral("/m.mkv"), QByteArray(1000, 'm')));

    iSettings = std::make_unique<SettingsManager>();
    QVERIFY(iSettings->AddClient(Client(KUser, KPassword, -1)));
    iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
    iPeerA = std::make_unique<TestPeer>(*iAuthentication, QStringList{music});
    iPeerB = std::make_unique<TestPeer>(*iAuthentication, QStringList{films});
    QVERIFY(iPeerA->Start());
    QVERIFY(iPeerB->Start());
    // Accepts nothing: a site pointed here never connects.
    QVERIFY(iSilent.listen(QHostAddress::LocalHost, 0));
    iSilent.pauseAccepting();

    iSiteManager = std::make_unique<SiteManager>(iLocalShares);
    // Kept short so that stoppedPeerLeavesAndComesBack sees the site return well within KWait.
    iSiteManager->SetReconnectInterval(200);
    // Has to exist before the first addSite: its constructor only subscribes to SiteConnected and
    // does not pick up sites that are already online.
    iFilesystem = std::make_unique<VirtualFilesystem>(*iSiteManager, iLocalShares);
    iSiteManager->addSite(SiteOf(QStringLiteral("A"), iPeerA->Port(), 1));
    iSiteManager->addSite(SiteOf(QStringLiteral("B"), iPeerB->Port(), 2));
    iSiteManager->addSite(SiteOf(QStringLiteral("Down"), iSilent.serverPort(), 3));
}

void tst_VirtualFilesystem::cleanupTestCase()
{
    // Users go before what they refer to: the file system deletes its browsing sessions while the
    // site manager still exists, and the settings outlast the authentication built on them.
    // Resetting an empty pointer does nothing, so this also works after a setup that stopped
    // halfway.
    iFilesystem.reset();
    iSiteManager.reset();
    iPeerA.reset();
    iPeerB.reset();
    iAuthentication.reset();
    iSettings.reset();
}

QStringList tst_VirtualFilesystem::Root()
{
    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, QStringLiteral("/"));
    if (recorder.iAnswers.size() != 1)
        return {QStringLiteral("<not answered at once>")};
    // In the order of the site list, as the online sites are reported.
    return ListingRecorder::Describe(recorder.iAnswers.at(0).iFiles);
}

QStringList tst_VirtualFilesystem::Listing(const QString& aPath)
{
    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, aPath);
    if (!QTest::qWaitFor([&] { return !recorder.iAnswers.isEmpty(); }, KWait))
        return {QStringLiteral("<not answered>")};
    return ListingRecorder::Describe(recorder.iAnswers.at(0).iFiles);
}

void tst_VirtualFilesystem::rootListsOnlineSites_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("slash") << "/";
    QTest::newRow("empty path") << "";
    QTest::newRow("slashes only") << "///";
}

void tst_VirtualFilesystem::rootListsOnlineSites()
{
    QFETCH(QString, path);
    const QStringList both{QStringLiteral("A/"), QStringLiteral("B/")};
    QTRY_COMPARE_WITH_TIMEOUT(Root(), both, KWait);
    QCOMPARE(iSiteManager->OnlineSiteNames(),
             (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, path);
    QCOMPARE(recorder.iAnswers.size(), 1);
    QCOMPARE(recorder.iAnswers.at(0).iPath, path);
    QCOMPARE(ListingRecorder::Describe(recorder.iAnswers.at(0).iFiles), both);
}

void tst_VirtualFilesystem::siteListing_data()
{
    QTest::addColumn<QString>("path");
    // Folders are written with a trailing slash, files as name:size in bytes, so "a.mp3:3" is the
    // three bytes written in initTestCase.
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("site folder") << "/A/" << QStringList{"music/"};
    // With no slash after the site name, Dir asks the site for "/". For "/A/music/" it cuts out
    // "A" and asks for "/music/".
    QTest::newRow("site folder without trailing slash") << "/A" << QStringList{"music/"};
    QTest::newRow("folders first, then files, with sizes")
        << "/A/music/" << QStringList{"live/", "studio/", "a.mp3:3", "b.flac:5"};
    QTest::newRow("without leading slash")
        << "A/music/" << QStringList{"live/", "studio/", "a.mp3:3", "b.flac:5"};
    QTest::newRow("deeper folder") << "/A/music/live/" << QStringList{"x.ogg:1"};
    QTest::newRow("other site") << "/B/films/" << QStringList{"m.mkv:1000"};
    // Site A is connected, so this request does go out and the empty list is the peer's own
    // answer.
    QTest::newRow("folder the site does not have") << "/A/nothing/" << QStringList{};
}

void tst_VirtualFilesystem::siteListing()
{
    QFETCH(QString, path);
    QFETCH(QStringList, entries);
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);

    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, path);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.iAnswers.size(), 1, KWait);
    QCOMPARE(recorder.iAnswers.at(0).iPath, path);
    // Not sorted first, unlike the root listing, because the order of the entries is part of what
    // is checked.
    QCOMPARE(ListingRecorder::Describe(recorder.iAnswers.at(0).iFiles), entries);
}

void tst_VirtualFilesystem::emptyListingAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown site") << "/Nobody/";
    // Sites are looked up by exact name, so "a" does not find "A" although that site has a music
    // folder.
    QTest::newRow("site name in other letter case") << "/a/music/";
    QTest::newRow("offline site") << "/Down/";
    // No frame could carry the request; sent anyway it would never be answered
    // and every later answer of the site would go to the wrong listing.
    QTest::newRow("path too long for one request") << "/A/" + QString(40000, QLatin1Char('x'));
}

void tst_VirtualFilesystem::emptyListingAtOnce()
{
    QFETCH(QString, path);
    // Matters most for the overlong path: with A still offline, Dir would return the same empty
    // listing before it ever measured the request.
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, path);
    QCOMPARE(recorder.iAnswers.size(), 1);
    QCOMPARE(recorder.iAnswers.at(0).iPath, path);
    QVERIFY(recorder.iAnswers.at(0).iFiles.isEmpty());
}

void tst_VirtualFilesystem::observersAnsweredSeparately()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    ListingRecorder first;
    ListingRecorder second;
    iFilesystem->Dir(&first, QStringLiteral("/A/music/"));
    iFilesystem->Dir(&second, QStringLiteral("/A/music/live/"));
    QTRY_COMPARE_WITH_TIMEOUT(second.iAnswers.size(), 1, KWait);
    // Needs no wait of its own: both requests share one session, which answers in order, so the
    // first answer is already in.
    QCOMPARE(first.iAnswers.size(), 1);
    QCOMPARE(first.iAnswers.at(0).iPath, QStringLiteral("/A/music/"));
    QCOMPARE(ListingRecorder::Describe(first.iAnswers.at(0).iFiles).size(), 4);
    QCOMPARE(ListingRecorder::Describe(second.iAnswers.at(0).iFiles), QStringList{"x.ogg:1"});
}

void tst_VirtualFilesystem::withdrawnObserverIsNotCalled()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    ListingRecorder withdrawn;
    ListingRecorder staying;
    iFilesystem->Dir(&withdrawn, QStringLiteral("/A/music/"));
    iFilesystem->Dir(&staying, QStringLiteral("/A/"));
    // The request has already been sent. Only the pending entry goes, so the peer's answer later
    // finds no match in ReceivedResponse and is discarded.
    iFilesystem->RemoveObserver(&withdrawn);
    // The site answers in order, so the first answer has arrived by now.
    QTRY_COMPARE_WITH_TIMEOUT(staying.iAnswers.size(), 1, KWait);
    QVERIFY(withdrawn.iAnswers.isEmpty());
}

// The new session takes over the site's entry before the old one is deleted. The old session's
// loss therefore finds no site name: it answers its own listing but leaves A in the root.
void tst_VirtualFilesystem::replacedBrowsingSessionIsDeleted()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    Server* server = iPeerA->server();
    // The control session and the browsing session.
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionMonitors().size(), 2, KWait);
    // Created once both sessions are present, so it counts only the replacement.
    QSignalSpy added(server, &Server::SessionMonitorAdded);

    ListingRecorder recorder;
    // The event loop does not run between this call and the signal below, so the listing is still
    // unanswered when the session is replaced.
    iFilesystem->Dir(&recorder, QStringLiteral("/A/music/"));
    // A site that reports its connection again gets a new browsing session.
    emit iSiteManager->SiteConnected(SiteOf(QStringLiteral("A"), iPeerA->Port(), 1));
    // The listing sent on the replaced session is answered once, empty.
    QCOMPARE(recorder.Count(QStringLiteral("/A/music/")), 1);
    QVERIFY(recorder.iAnswers.at(0).iFiles.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, KWait);
    // Back to two shows that the peer has also let go of the replaced session.
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionMonitors().size(), 2, KWait);
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    ListingRecorder again;
    iFilesystem->Dir(&again, QStringLiteral("/A/music/live/"));
    QTRY_COMPARE_WITH_TIMEOUT(again.iAnswers.size(), 1, KWait);
    QCOMPARE(ListingRecorder::Describe(again.iAnswers.at(0).iFiles), QStringList{"x.ogg:1"});
    QCOMPARE(recorder.iAnswers.size(), 1);
}

void tst_VirtualFilesystem::lostBrowsingSessionIsOpenedAgain()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    Server* server = iPeerA->server();
    // The control session and the browsing session, in the order they came.
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionMonitors().size(), 2, KWait);
    auto* browsing = qobject_cast<Session*>(server->SessionMonitors().at(1));
    QVERIFY(browsing);
    QSignalSpy added(server, &Server::SessionMonitorAdded);
    browsing->Disconnect();

    // A stays online, and listing its folders takes a new browsing session.
    QTRY_COMPARE_WITH_TIMEOUT(Listing(QStringLiteral("/A/music/live/")), QStringList{"x.ogg:1"},
                              KWait);
    QCOMPARE(added.count(), 1);
    QCOMPARE(Root(), (QStringList{QStringLiteral("A/"), QStringLiteral("B/")}));
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionMonitors().size(), 2, KWait);
}

void tst_VirtualFilesystem::waitingListingGoesOutOnItsOwnSiteSession()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    // B accepts no connection for now, so its new browsing session stays
    // connecting and a listing of B waits for it.
    iPeerB->server()->pauseAccepting();
    emit iSiteManager->SiteConnected(SiteOf(QStringLiteral("B"), iPeerB->Port(), 2));
    ListingRecorder films;
    ListingRecorder live;
    // Whatever happens, neither recorder is answered once it is gone.
    const auto cleanUp = qScopeGuard([&] {
        iPeerB->server()->resumeAccepting();
        iFilesystem->RemoveObserver(&films);
        iFilesystem->RemoveObserver(&live);
    });
    iFilesystem->Dir(&films, QStringLiteral("/B/films/"));

    // A's new browsing session connects meanwhile, and its own waiting
    // listing goes out on it.
    emit iSiteManager->SiteConnected(SiteOf(QStringLiteral("A"), iPeerA->Port(), 1));
    iFilesystem->Dir(&live, QStringLiteral("/A/music/live/"));
    QTRY_COMPARE_WITH_TIMEOUT(live.iAnswers.size(), 1, KWait);
    QCOMPARE(ListingRecorder::Describe(live.iAnswers.at(0).iFiles), QStringList{"x.ogg:1"});
    QVERIFY(films.iAnswers.isEmpty());

    // B's listing is asked once B's own session is up, and answered.
    iPeerB->server()->resumeAccepting();
    QTRY_COMPARE_WITH_TIMEOUT(films.iAnswers.size(), 1, KWait);
    QCOMPARE(films.iAnswers.at(0).iPath, QStringLiteral("/B/films/"));
    QCOMPARE(ListingRecorder::Describe(films.iAnswers.at(0).iFiles), QStringList{"m.mkv:1000"});
    QCOMPARE(Root(), (QStringList{QStringLiteral("A/"), QStringLiteral("B/")}));
}

void tst_VirtualFilesystem::stoppedPeerLeavesAndComesBack()
{
    QTRY_COMPARE_WITH_TIMEOUT(Root().size(), 2, KWait);
    QSignalSpy connected(iSiteManager.get(), &SiteManager::SiteConnected);
    QSignalSpy disconnected(iSiteManager.get(), &SiteManager::SiteDisconnected);
    // What a client sees when it looks the moment it hears of the change.
    QStringList rootWhenGone;
    QStringList rootWhenBack;
    ListingRecorder back;
    // The hooks end with this test.
    QObject hooks;
    connect(iSiteManager.get(), &SiteManager::SiteDisconnected, &hooks,
            [&] { rootWhenGone = Root(); });
    connect(iSiteManager.get(), &SiteManager::SiteConnected, &hooks, [&] {
        rootWhenBack = Root();
        iFilesystem->Dir(&back, QStringLiteral("/B/films/"));
    });
    const int port = iPeerB->Port();

    ListingRecorder recorder;
    iFilesystem->Dir(&recorder, QStringLiteral("/B/films/"));
    iPeerB->Stop();
    // Answered once, empty, when the link goes.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.iAnswers.size(), 1, KWait);
    QCOMPARE(recorder.iAnswers.at(0).iPath, QStringLiteral("/B/films/"));
    QVERIFY(recorder.iAnswers.at(0).iFiles.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, KWait);
    QCOMPARE(rootWhenGone, QStringList{QStringLiteral("A/")});
    QCOMPARE(Root(), QStringList{QStringLiteral("A/")});
    QVERIFY(!iSiteManager->IsSiteOnline(QStringLiteral("B")));
    ListingRecorder offline;
    iFilesystem->Dir(&offline, QStringLiteral("/B/films/"));
    QCOMPARE(offline.iAnswers.size(), 1);

    // Back at the same port: the next reconnect tick finds it. It is in the
    // root at once, and its folder, asked for at that moment, is answered
    // once its new browsing session is up.
    QTest::qWait(500);
    QVERIFY(iPeerB->Start(port));
    const QStringList both{QStringLiteral("A/"), QStringLiteral("B/")};
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, KWait);
    QCOMPARE(rootWhenBack, both);
    QCOMPARE(connected.at(0).at(0).value<SiteInfo>().name(), QStringLiteral("B"));
    QTRY_COMPARE_WITH_TIMEOUT(back.iAnswers.size(), 1, KWait);
    QCOMPARE(ListingRecorder::Describe(back.iAnswers.at(0).iFiles), QStringList{"m.mkv:1000"});
    QCOMPARE(Root(), both);
    // Nothing was answered twice.
    QCOMPARE(recorder.iAnswers.size(), 1);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 1);
    QTest::qWait(200);
    QCOMPARE(back.iAnswers.size(), 1);
}

// Supplies an application object without a GUI, whose event loop the sockets and the waiting
// compares depend on.
QTEST_GUILESS_MAIN(tst_VirtualFilesystem)
#include "tst_virtualfilesystem.moc"
