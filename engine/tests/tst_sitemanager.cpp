/*
 * Checks how sites and their manager connect, announce themselves, retry, hand out sessions and go
 * away, using real sockets on the local host. One live peer with one account and one shared folder
 * is started first and serves the whole run, while each test makes its own SiteManager, or a bare
 * Site where it must reach the control session. Tests needing a link that fails aim the site at a
 * listener or peer that closes, misbehaves or keeps silent. Connections progress only while the
 * event loop runs, so a spy attached right after a site or session is made still catches its first
 * signal.
 */
#include "log/standardpaths.h"
#include "serving/filesharemanager.h"
#include "serving/server.h"
#include "serving/session.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "sites/site.h"
#include "sites/sitemanager.h"
#include "testsupport/scriptedpeer.h"
#include "testsupport/silentpeer.h"
#include "testsupport/testpeer.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString KUser = QStringLiteral("alice");
const QString KPassword = QStringLiteral("wonderland");
// Milliseconds, an upper bound only: a wait ends as soon as its condition holds. It is shorter
// than the default reconnect interval of 20 s, so tests that count timed retries set a shorter
// interval first.
const int KWait = 10000;

// Accepts TCP connections and closes each at once, so a site pointed at it
// counts its connection attempts and never gets past the TLS handshake.
class ClosingListener : public QTcpServer
{
public:
    ClosingListener()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several queued connections, so the queue is
            // drained until it returns null; otherwise attempts would go uncounted.
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++iAttempts;
                socket->abort();
                // The listener is the socket's parent and would keep it until its own end;
                // deleteLater frees it earlier, once control is back in the event loop.
                socket->deleteLater();
            }
        });
        // Port 0 lets the system pick a free port, which tests read back with serverPort().
        listen(QHostAddress::LocalHost, 0);
    }
    int iAttempts = 0;
};

} // namespace

// Qt Test runs initTestCase first and cleanupTestCase last. A slot whose name ends in _data fills
// the table for the test of the same name, which then runs once per row and reads its values with
// QFETCH.
class tst_SiteManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void offlineSiteIsRetriedEveryInterval();
    void addingSiteRetriesOfflineSites();
    void connectedSiteIsOnline();
    void refusedLoginNeverShowsTheSiteOnline();
    void siteAnnouncesOnlyWhatItReached_data();
    void siteAnnouncesOnlyWhatItReached();
    void requestSession_data();
    void requestSession();
    void uniqueName_data();
    void uniqueName();
    void removeSite_data();
    void removeSite();
    void failedOnlineLinkIsReconnected();
    void silentPeerFailsWithinTheTimeLimits_data();
    void silentPeerFailsWithinTheTimeLimits();

private:
    // Describes a site at the live peer. The port is read at the time of the call, so iPeer must
    // have been started. Passing another password gives a site whose login is refused.
    SiteInfo PeerSite(const QString& aName, int aId, const QString& aPassword = KPassword) const
    {
        return SiteInfo(aName, QStringLiteral("127.0.0.1"), KUser, aPassword, iPeer->Port(), aId);
    }

    // The order of these members matters: the peer is built on the authentication manager, and
    // that one on the settings. Members are destroyed in reverse, so the directory outlives all
    // that was made in it.
    QTemporaryDir iTmp;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    std::unique_ptr<TestPeer> iPeer;
    // The shares of the connecting side, passed to each manager and site. The tests add no folder
    // to it.
    FileShareManager iLocalShares;
};

void tst_SiteManager::initTestCase()
{
    QVERIFY(iTmp.isValid());
    // In portable mode the data directory is the working directory, so both are set before the
    // SettingsManager is made. The account added below then goes into the temporary directory and
    // not into the user's own settings.
    StandardPaths::enablePortableMode(true);
    QVERIFY(QDir::setCurrent(iTmp.path()));
    QVERIFY(QDir().mkpath(iTmp.path() + QStringLiteral("/share")));
    iSettings = std::make_unique<SettingsManager>();
    QVERIFY(iSettings->AddClient(Client(KUser, KPassword, -1)));
    iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
    iPeer = std::make_unique<TestPeer>(*iAuthentication,
                                       QStringList{iTmp.path() + QStringLiteral("/share")});
    QVERIFY(iPeer->Start());
}

// Ends the objects in reverse order of their making, since each was constructed with a reference
// to the next one released.
void tst_SiteManager::cleanupTestCase()
{
    iPeer.reset();
    iAuthentication.reset();
    iSettings.reset();
}

void tst_SiteManager::offlineSiteIsRetriedEveryInterval()
{
    ClosingListener listener;
    QVERIFY(listener.isListening());
    SiteManager manager(iLocalShares);
    QCOMPARE(manager.ReconnectInterval(), SiteManager::KReconnectInterval);
    manager.SetReconnectInterval(100);
    QSignalSpy connected(&manager, &SiteManager::SiteConnected);
    manager.addSite(SiteInfo(QStringLiteral("Down"), QStringLiteral("127.0.0.1"), KUser, KPassword,
                             listener.serverPort(), 1));

    // The first attempt comes from addSite itself, so reaching four proves at least three retries.
    // The test uses >= because the timer may fire again between two looks at the counter.
    QTRY_VERIFY_WITH_TIMEOUT(listener.iAttempts >= 4, KWait);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!manager.IsSiteOnline(QStringLiteral("Down")));
    QCOMPARE(manager.OfflineSiteNames(), QStringList{QStringLiteral("Down")});
    QVERIFY(manager.onlineSites().isEmpty());
}

void tst_SiteManager::addingSiteRetriesOfflineSites()
{
    ClosingListener first;
    ClosingListener second;
    SiteManager manager(iLocalShares);
    manager.addSite(SiteInfo(QStringLiteral("One"), QStringLiteral("127.0.0.1"), KUser, KPassword,
                             first.serverPort(), 1));
    QTRY_COMPARE_WITH_TIMEOUT(first.iAttempts, 1, KWait);
    // Long enough for the closed connection to reach the site as a failure;
    // the reconnect timer is 20 s away.
    QTest::qWait(300);
    manager.addSite(SiteInfo(QStringLiteral("Two"), QStringLiteral("127.0.0.1"), KUser, KPassword,
                             second.serverPort(), 2));
    // This manager keeps its default interval, so the second attempt at the first site is the work
    // of the addSite call just above and not of the timer.
    QTRY_COMPARE_WITH_TIMEOUT(first.iAttempts, 2, KWait);
    QTRY_COMPARE_WITH_TIMEOUT(second.iAttempts, 1, KWait);
}

void tst_SiteManager::connectedSiteIsOnline()
{
    SiteManager manager(iLocalShares);
    QSignalSpy connected(&manager, &SiteManager::SiteConnected);
    manager.addSite(PeerSite(QStringLiteral("Peer"), 7));
    QVERIFY(connected.wait(KWait));
    QCOMPARE(connected.count(), 1);
    // The first index picks the emission, the second its argument: the SiteInfo sent with the
    // signal.
    const SiteInfo reported = connected.at(0).at(0).value<SiteInfo>();
    QCOMPARE(reported.id(), 7);
    QCOMPARE(reported.name(), QStringLiteral("Peer"));

    QVERIFY(manager.IsSiteOnline(QStringLiteral("Peer")));
    // Names are matched with their letter case.
    QVERIFY(!manager.IsSiteOnline(QStringLiteral("peer")));
    QCOMPARE(manager.OnlineSiteNames(), QStringList{QStringLiteral("Peer")});
    QVERIFY(manager.OfflineSiteNames().isEmpty());
    QCOMPARE(manager.onlineSites().size(), 1);
    QCOMPARE(manager.onlineSites().at(0).id(), 7);
}

void tst_SiteManager::refusedLoginNeverShowsTheSiteOnline()
{
    SiteManager manager(iLocalShares);
    manager.SetReconnectInterval(100);
    QSignalSpy connected(&manager, &SiteManager::SiteConnected);
    QSignalSpy disconnected(&manager, &SiteManager::SiteDisconnected);
    // Counts sessions on the peer's side. The manager emits nothing for a refused login, so this
    // is how the test knows that attempts are really being made.
    QSignalSpy logins(iPeer->server(), &Server::SessionMonitorAdded);
    manager.addSite(PeerSite(QStringLiteral("Peer"), 3, QStringLiteral("wrong")));
    // The link comes up and sends its login at every attempt; the peer
    // refuses it each time. Not for a moment does the site count as online.
    bool everOnline = false;
    QDeadlineTimer deadline(KWait);
    // Polls the state every millisecond as well as spying on the signals, because a site that was
    // briefly online without announcing it would leave no trace in the spies. The deadline ends
    // the loop if the attempts stop coming.
    while (logins.count() < 3 && !deadline.hasExpired()) {
        everOnline = everOnline || manager.IsSiteOnline(QStringLiteral("Peer")) ||
                     !manager.onlineSites().isEmpty();
        QTest::qWait(1);
    }
    QVERIFY(logins.count() >= 3);
    QVERIFY(!everOnline);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(disconnected.count(), 0);
}

void tst_SiteManager::siteAnnouncesOnlyWhatItReached_data()
{
    // Answers the peer sends to the control session's login before the link
    // ends without an error.
    QTest::addColumn<int>("loginAnswers");
    // How many times Site::Connected and Site::Disconnected must be emitted. Two login answers,
    // for example, still give one of each.
    QTest::addColumn<int>("announcedOnline");
    QTest::addColumn<int>("announcedGone");

    QTest::newRow("online, then the link ends") << 1 << 1 << 1;
    // A repeated answer neither announces the site again nor opens anything new.
    QTest::newRow("login answered twice, then the link ends") << 2 << 1 << 1;
    // Never online, so never gone.
    QTest::newRow("the link ends before the login answer") << 0 << 0 << 0;
}

void tst_SiteManager::siteAnnouncesOnlyWhatItReached()
{
    QFETCH(int, loginAnswers);
    QFETCH(int, announcedOnline);
    QFETCH(int, announcedGone);

    ScriptedPeer peer;
    peer.iLoginAnswers = loginAnswers;
    peer.iZeroFrameAfterLogin = true;
    QVERIFY(peer.startLocal());
    Site site(SiteInfo(QStringLiteral("Peer"), QStringLiteral("127.0.0.1"), KUser, KPassword,
                       peer.serverPort(), 1),
              iLocalShares);
    QSignalSpy connected(&site, &Site::Connected);
    QSignalSpy disconnected(&site, &Site::Disconnected);
    // The control session is the first Session directly below the site. value(0) gives null if
    // there is none, so the check that follows fails cleanly where at(0) would assert.
    Session* control = site.findChildren<Session*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    QVERIFY(control);
    QSignalSpy controlEnded(control, &Session::Disconnected);

    // Everything the peer sent has been handled once its link has ended.
    QVERIFY(controlEnded.wait(KWait));
    QCOMPARE(connected.count(), announcedOnline);
    QCOMPARE(disconnected.count(), announcedGone);
    QVERIFY(!site.IsOnline());
    // One connection in each row: not even the repeated login answer made the site open another.
    QCOMPARE(peer.iConnections, 1);
}

void tst_SiteManager::requestSession_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact name") << "Music" << true;
    QTest::newRow("other letter case") << "music" << false;
    QTest::newRow("unknown name") << "Films" << false;
    QTest::newRow("empty name") << "" << false;
}

void tst_SiteManager::requestSession()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    SiteManager manager(iLocalShares);
    manager.addSite(PeerSite(QStringLiteral("Music"), 1));
    // Both sessions are requested before the event loop has run, so the site is not online yet. A
    // session is handed out all the same; only an unknown name gives null.
    Session* first = manager.RequestSession(name);
    Session* second = manager.RequestSession(name);
    QCOMPARE(first != nullptr, found);
    if (!found)
        return;
    // Every call makes a connection of its own.
    QVERIFY(first != second);
    QSignalSpy firstConnected(first, &Session::Connected);
    QSignalSpy secondConnected(second, &Session::Connected);
    QTRY_COMPARE_WITH_TIMEOUT(firstConnected.count(), 1, KWait);
    QTRY_COMPARE_WITH_TIMEOUT(secondConnected.count(), 1, KWait);
}

// A name counts as taken whatever its letter case, and numbering starts at 2. With "Music" and
// "Music(2)" present, "Music" is tried, then "Music(2)", and "Music(3)" is the first free one. The
// proposal keeps the case that was asked for: "music" becomes "music(2)".
void tst_SiteManager::uniqueName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("free name") << QStringList{"Music"} << "Films"
                               << "Films";
    QTest::newRow("taken name") << QStringList{"Music"} << "Music"
                                << "Music(2)";
    QTest::newRow("taken in other letter case") << QStringList{"Music"} << "music"
                                                << "music(2)";
    QTest::newRow("first free number") << QStringList{"Music", "Music(2)"} << "Music"
                                       << "Music(3)";
}

void tst_SiteManager::uniqueName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, proposed);
    // Nothing listens at the port: these sites stay offline.
    ClosingListener listener;
    SiteManager manager(iLocalShares);
    // The existing sites take ids from 1 up, and the loop leaves id at the next unused one: two
    // existing sites get 1 and 2, the new site 3.
    int id = 1;
    for (const QString& other : existing)
        manager.addSite(SiteInfo(other, QStringLiteral("127.0.0.1"), KUser, KPassword,
                                 listener.serverPort(), id++));
    // addSite returns the free name as a proposal only; two sites of the same name can stand in
    // the list side by side.
    QCOMPARE(manager.addSite(SiteInfo(name, QStringLiteral("127.0.0.1"), KUser, KPassword,
                                      listener.serverPort(), id)),
             proposed);
    // The site keeps the name it was configured with.
    QCOMPARE(manager.AllSiteNames().last(), name);
}

void tst_SiteManager::removeSite_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("online site with handed-out sessions") << true;
    QTest::newRow("offline site") << false;
}

void tst_SiteManager::removeSite()
{
    QFETCH(bool, online);
    ClosingListener listener;
    SiteManager manager(iLocalShares);
    QSignalSpy connected(&manager, &SiteManager::SiteConnected);
    QSignalSpy disconnected(&manager, &SiteManager::SiteDisconnected);
    manager.addSite(PeerSite(QStringLiteral("Keep"), 1));
    const SiteInfo gone = online ? PeerSite(QStringLiteral("Gone"), 2)
                                 : SiteInfo(QStringLiteral("Gone"), QStringLiteral("127.0.0.1"),
                                            KUser, KPassword, listener.serverPort(), 2);
    manager.addSite(gone);
    // "Keep" connects in both rows; "Gone" adds the second announcement only when it points at the
    // live peer.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), online ? 2 : 1, KWait);

    // A QPointer turns null when its object is deleted, which lets the test see the fate of
    // sessions it does not own.
    QPointer<Session> first = manager.RequestSession(QStringLiteral("Gone"));
    QPointer<Session> second = manager.RequestSession(QStringLiteral("Gone"));
    QVERIFY(first && second);
    disconnected.clear();
    // The name does not count, only the id.
    manager.removeSite(SiteInfo(QStringLiteral("Keep"), QString(), QString(), QString(), 0, 2));

    // No event loop has run since removeSite, so the handed-out sessions are deleted within the
    // call. Anyone holding a plain pointer to one must drop it by then.
    QVERIFY(!first);
    QVERIFY(!second);
    // Removal is announced once in both rows, even for the site that was never online. This
    // differs from a failed connection, which is announced only if the site had been online.
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.at(0).at(0).value<SiteInfo>().name(), QStringLiteral("Gone"));
    QCOMPARE(manager.AllSiteNames(), QStringList{QStringLiteral("Keep")});
    QVERIFY(manager.IsSiteOnline(QStringLiteral("Keep")));
    QVERIFY(!manager.RequestSession(QStringLiteral("Gone")));
}

void tst_SiteManager::failedOnlineLinkIsReconnected()
{
    Site site(PeerSite(QStringLiteral("Peer"), 1), iLocalShares);
    QSignalSpy connected(&site, &Site::Connected);
    QSignalSpy disconnected(&site, &Site::Disconnected);
    QVERIFY(connected.wait(KWait));
    QVERIFY(site.IsOnline());

    // The control session is the site's first session. A link can fail
    // without a disconnect following; the site must still go offline.
    Session* control = site.findChildren<Session*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    QVERIFY(control);
    // The signal is emitted by hand to imitate a failure while the real link is still up. Its
    // direct slots run inside the emit, so the state can be checked on the next line without
    // waiting.
    emit control->Error();
    QVERIFY(!site.IsOnline());
    QCOMPARE(disconnected.count(), 1);

    // Retried like any offline site, and announced once per connection.
    site.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, KWait);
    QVERIFY(site.IsOnline());
    // Connect on an online site must do nothing. The pause gives a mistaken second connection time
    // to show up in the counts.
    site.Connect();
    QTest::qWait(200);
    QCOMPARE(connected.count(), 2);
    QCOMPARE(disconnected.count(), 1);
}

void tst_SiteManager::silentPeerFailsWithinTheTimeLimits_data()
{
    // The mode travels through the table as an int and is cast back to SilentPeer::TMode in the
    // test.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("online");
    // Never connected: a connection error, no announcement.
    QTest::newRow("TCP without TLS") << int(SilentPeer::ETcpOnly) << false;
    // TLS comes up but the login is never answered: never online, and the
    // unanswered handshake requests end the link.
    QTest::newRow("TLS, then no answer") << int(SilentPeer::EAfterHandshake) << false;
}

void tst_SiteManager::silentPeerFailsWithinTheTimeLimits()
{
    QFETCH(int, mode);
    QFETCH(bool, online);
    SilentPeer peer{SilentPeer::TMode(mode)};
    QVERIFY(peer.Start());
    SiteManager manager(iLocalShares);
    // Limits and interval are set before addSite, so they are in place for the first attempt, and
    // are short enough for three failed attempts to fit into KWait.
    manager.SetSessionTimeLimits(300, 300);
    manager.SetReconnectInterval(200);
    QSignalSpy connected(&manager, &SiteManager::SiteConnected);
    QSignalSpy disconnected(&manager, &SiteManager::SiteDisconnected);
    manager.addSite(SiteInfo(QStringLiteral("Silent"), QStringLiteral("127.0.0.1"), KUser, KPassword,
                             peer.port(), 1));

    // Each failure takes the site offline, and the timer tries again.
    QTRY_VERIFY_WITH_TIMEOUT(peer.Attempts() >= 3, KWait);
    // Only whether anything was announced is compared, since the number of attempts made by now
    // depends on timing.
    QCOMPARE(connected.count() > 0, online);
    QCOMPARE(disconnected.count() > 0, online);
}

// Makes a main with a QCoreApplication, which supplies the event loop without needing a display.
// The moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_SiteManager)
#include "tst_sitemanager.moc"
