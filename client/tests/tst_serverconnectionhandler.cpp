/*
 * Checks the states, the order of signals and the requests of a ServerConnectionHandler over real
 * local connections, without a window. A typical test makes a link, attaches a LinkRecorder at the
 * moment from which events matter, lets something happen and compares the complete list of events.
 * In those lists 0 is disconnected, 1 connecting and 2 connected. Every test makes its own
 * servers, managers and links, so no state passes from one test to the next.
 */
#include <QtTest>

#include "serverconnectionhandler.h"
#include "servermanager.h"
#include "testsupport/adminnode.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "testsupport/redirectedlink.h"

namespace {
// Compared with the logged text as a whole, so it has to follow the handler's warning word for
// word.
const char KUnconnectedWarning[] =
    "ServerConnectionHandler - Trying to send a request while unconnected";

// Every signal of a link as one text, in the order emitted: "connected",
// "disconnected", "0>1" for connectionStateChanged(0, 1). A disconnected()
// records the state read during its emission too ("disconnected@0").
class LinkRecorder : public QObject
{
public:
    // All three signals write to one list, which is what makes their order relative to each other
    // visible. Separate signal spies would only give the order within each signal.
    explicit LinkRecorder(ServerConnectionHandler& aLink) : iLink(aLink)
    {
        connect(&aLink, &ServerConnectionHandler::connected, this,
                [this] { iEvents << QStringLiteral("connected"); });
        connect(&aLink, &ServerConnectionHandler::disconnected, this, [this] {
            // Read while the signal is being emitted: "@0" proves that the state had already
            // changed when disconnected() went out.
            iEvents << QStringLiteral("disconnected@%1").arg(int(iLink.connectionState()));
        });
        connect(&aLink, &ServerConnectionHandler::connectionStateChanged, this,
                [this](ServerConnectionHandler::KConnectionState aOld,
                       ServerConnectionHandler::KConnectionState aNew) {
                    iEvents << QStringLiteral("%1>%2").arg(int(aOld)).arg(int(aNew));
                });
    }

    // Holds only what happened after the recorder was made; a test that attaches it to a connected
    // link does not see "0>1".
    QStringList iEvents;

private:
    // Only a reference, so the link has to outlive the recorder. The tests ensure this by
    // declaring the link first.
    ServerConnectionHandler& iLink;
};

// A port nothing listens on.
quint16 closedPort()
{
    return quint16(AdminNode::freePort());
}
} // namespace

class TestServerConnectionHandler : public QObject
{
    Q_OBJECT

private slots:
    void remoteLinkConnectsAndCarriesTheToken();
    void refusedRemotePort();
    void serverClosingTheLink();
    void disconnectWhileConnected();
    void builtInLinkBeforeAndAfterTheServerStarted();
    void remoteThenLocal();
    void startedKeepsARemoteLink();
    void abandonedBuiltInLinkIsMadeAgainOnlyWhenItShould_data();
    void abandonedBuiltInLinkIsMadeAgainOnlyWhenItShould();
    void certificateFingerprint_data();
    void certificateFingerprint();
    void builtInLinkWithoutTheHandedOverCertificate_data();
    void builtInLinkWithoutTheHandedOverCertificate();
    void repliesArrivingTogetherComeOneByOne();
    void requestWhileNotConnectedNeverReachesTheWire();
};

// The plain case the other tests build on: connect, see the signals in order, send one request and
// get its reply.
void TestServerConnectionHandler::remoteLinkConnectsAndCarriesTheToken()
{
    FakeAdminServer server;
    ServerConnectionHandler link(nullptr);
    LinkRecorder recorder(link);
    server.connectClient(link);
    QCOMPARE(link.connectionType(), ServerConnectionHandler::ERemoteConnection);
    // The state is already connecting when the call returns, before the event loop has run.
    QCOMPARE(link.connectionState(), ServerConnectionHandler::EConnectingState);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);
    // connected() is emitted before the change to state 2 is reported, so a slot on connected()
    // runs ahead of one on connectionStateChanged().
    QCOMPARE(recorder.iEvents, QStringList({"0>1", "connected", "1>2"}));
    QVERIFY(link.isConnectedToRemoteServer());
    QVERIFY(!link.isConnectedToLocalServer());

    QSignalSpy replies(&link, &ServerConnectionHandler::receivedReply);
    link.sendRequest("<methodCall><methodName>getsites</methodName><params/></methodCall>");
    QVERIFY(replies.wait(10000));
    // Exactly one request: the link sends nothing of its own accord when it connects.
    QCOMPARE(server.requests().count(), 1);
    QCOMPARE(server.requests().first().iMethod, QString("getsites"));
    QCOMPARE(server.requests().first().iToken, server.token());
    QCOMPARE(replies.first().first().toByteArray(), FakeAdminServer::defaultReply("getsites"));
}

// A failed attempt reports just the two changes of state and keeps its type, so the owner can
// still tell which kind of link failed.
void TestServerConnectionHandler::refusedRemotePort()
{
    ServerConnectionHandler link(nullptr);
    LinkRecorder recorder(link);
    link.connectToRemoteServer("127.0.0.1", closedPort(), "token");
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), ServerConnectionHandler::EDisconnectedState,
                              10000);
    // Gives a late disconnected() or a second attempt the time to get into the list.
    QTest::qWait(100);
    // No disconnected(): the link never was connected.
    QCOMPARE(recorder.iEvents, QStringList({"0>1", "1>0"}));
    QCOMPARE(link.connectionType(), ServerConnectionHandler::ERemoteConnection);
}

void TestServerConnectionHandler::serverClosingTheLink()
{
    FakeAdminServer server;
    ServerConnectionHandler link(nullptr);
    server.connectClient(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);
    // The client may see itself as connected before the server has counted the connection. Closing
    // before that would find nothing to close.
    QVERIFY(server.waitForConnections(1));
    LinkRecorder recorder(link);
    server.closeConnections();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), ServerConnectionHandler::EDisconnectedState,
                              10000);
    QTest::qWait(100);
    // disconnected() once, the state already reading disconnected, and no retry.
    QCOMPARE(recorder.iEvents, QStringList({"disconnected@0", "2>0"}));
    // Still the first connection only: a remote link that the server closes is not made again.
    QCOMPARE(server.acceptedConnections(), 1);
}

void TestServerConnectionHandler::disconnectWhileConnected()
{
    FakeAdminServer server;
    ServerConnectionHandler link(nullptr);
    server.connectClient(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 1, 10000);
    LinkRecorder recorder(link);
    link.disconnect();
    // There is no wait in between, so disconnect() has emitted both signals by the time it
    // returns.
    QCOMPARE(recorder.iEvents, QStringList({"disconnected@0", "2>0"}));
    QCOMPARE(link.connectionType(), ServerConnectionHandler::ERemoteConnection);
    // The link itself is gone: the server sees the connection end.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
}

// Covers both orders: a link that is asked to connect before the manager has started, and one that
// is asked afterwards.
void TestServerConnectionHandler::builtInLinkBeforeAndAfterTheServerStarted()
{
    // Declared before the manager and therefore destroyed after it.
    AdminNode node(false);
    ServerManager manager;
    ServerConnectionHandler before(&manager);
    LinkRecorder beforeRecorder(before);
    before.connectToLocalServer();
    // Not started yet: nothing happens until started().
    QCOMPARE(before.connectionState(), ServerConnectionHandler::EDisconnectedState);
    QCOMPARE(before.connectionType(), ServerConnectionHandler::ENoConnection);
    QVERIFY(beforeRecorder.iEvents.isEmpty());

    manager.startCorvantelixServerWithLocalAdminInterface();
    // connectToLocalServer() is not called again: the earlier call is enough for the link to
    // connect once the server has started.
    QTRY_VERIFY_WITH_TIMEOUT(before.isConnectedToLocalServer(), 30000);
    QCOMPARE(beforeRecorder.iEvents, QStringList({"0>1", "connected", "1>2"}));

    ServerConnectionHandler after(&manager);
    LinkRecorder afterRecorder(after);
    after.connectToLocalServer();
    // With the server running, the same call starts connecting at once and does not wait for a
    // signal.
    QCOMPARE(after.connectionState(), ServerConnectionHandler::EConnectingState);
    QTRY_VERIFY_WITH_TIMEOUT(after.isConnectedToLocalServer(), 10000);
    QCOMPARE(afterRecorder.iEvents, QStringList({"0>1", "connected", "1>2"}));

    // The built-in server answers, so the link carries the handed-over token.
    QSignalSpy replies(&after, &ServerConnectionHandler::receivedReply);
    after.sendRequest("<methodCall><methodName>getshares</methodName><params/></methodCall>");
    QVERIFY(replies.wait(10000));
    QVERIFY(replies.first().first().toByteArray().contains("<array>"));
}

// Switching needs no disconnect() by the caller. The list shows that the remote link is ended
// completely, "2>0", before the built-in one begins with "0>1".
void TestServerConnectionHandler::remoteThenLocal()
{
    AdminNode node(false);
    ServerManager manager;
    QSignalSpy started(&manager, &ServerManager::started);
    manager.startCorvantelixServerWithLocalAdminInterface();
    QVERIFY(started.wait(30000));

    FakeAdminServer server;
    ServerConnectionHandler link(&manager);
    server.connectClient(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnectedToRemoteServer(), 10000);

    LinkRecorder recorder(link);
    link.connectToLocalServer();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnectedToLocalServer(), 10000);
    QCOMPARE(recorder.iEvents, QStringList({"disconnected@0", "2>0", "0>1", "connected", "1>2"}));
    // The old connection must really be closed at the server and not just forgotten by the link.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
}

// The manager starts only after the remote link is up. Its started() must not pull the link over
// to the built-in server.
void TestServerConnectionHandler::startedKeepsARemoteLink()
{
    AdminNode node(false);
    ServerManager manager;
    FakeAdminServer server;
    ServerConnectionHandler link(&manager);
    server.connectClient(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnectedToRemoteServer(), 10000);

    LinkRecorder recorder(link);
    QSignalSpy started(&manager, &ServerManager::started);
    manager.startCorvantelixServerWithLocalAdminInterface();
    QVERIFY(started.wait(30000));
    // Leaves time for a switch to begin after started() before the list is checked to be empty.
    QTest::qWait(200);
    QVERIFY(recorder.iEvents.isEmpty());
    QVERIFY(link.isConnectedToRemoteServer());
    QCOMPARE(server.openConnections(), 1);
}

// Of the three rows only the first expects a new link. A user who disconnects, or a built-in
// server that is not running, must leave it at "2>0".
void TestServerConnectionHandler::abandonedBuiltInLinkIsMadeAgainOnlyWhenItShould_data()
{
    QTest::addColumn<bool>("userDisconnects");
    QTest::addColumn<bool>("serverRunning");
    // What the link reports from the moment it is abandoned.
    QTest::addColumn<QStringList>("events");

    QTest::newRow("left alone")
        << false << true << QStringList({"disconnected@0", "2>0", "0>1", "connected", "1>2"});
    QTest::newRow("the user disconnects within the delay")
        << true << true << QStringList({"disconnected@0", "2>0"});
    QTest::newRow("the built-in server is no longer running")
        << false << false << QStringList({"disconnected@0", "2>0"});
}

void TestServerConnectionHandler::abandonedBuiltInLinkIsMadeAgainOnlyWhenItShould()
{
    QFETCH(bool, userDisconnects);
    QFETCH(bool, serverRunning);
    QFETCH(QStringList, events);

    FakeAdminServer server;
    // A manager that has not started reads as a built-in server that is not
    // running; without a manager the link takes its server to be running.
    ServerManager notRunning;
    // The choice of manager is what sets serverRunning: null for the rows in which the server
    // runs, the unstarted one for the last row.
    RedirectedLink link(server, serverRunning ? nullptr : &notRunning);
    // Called directly in place of a manager's signal, since no manager is started in this test.
    link.serverStarted();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnectedToLocalServer(), 10000);
    QCOMPARE(server.acceptedConnections(), 1);

    LinkRecorder recorder(link);
    // The user's disconnect() follows with no event loop in between, so it falls inside the delay
    // and has to cancel the new attempt.
    link.abandonLink();
    if (userDisconnects)
        link.disconnect();
    // Well past the delay after which an abandoned link is made again.
    QTest::qWait(2 * ServerConnectionHandler::KRelinkDelayMs);
    // contains() compares whole entries, so "disconnected@0" does not count as "connected". For
    // the first row this gives true and two accepted connections in all, for the others false and
    // one.
    const bool relinks = events.contains(QStringLiteral("connected"));
    if (relinks)
        QTRY_VERIFY_WITH_TIMEOUT(link.isConnectedToLocalServer(), 10000);
    QCOMPARE(recorder.iEvents, events);
    QCOMPARE(server.acceptedConnections(), relinks ? 2 : 1);
    // The type stays local in every row, whether or not the link was made again.
    QCOMPARE(link.connectionType(), ServerConnectionHandler::ELocalConnection);
}

// A fingerprint is optional, and its case and colons do not matter. One that is given but
// incomplete or unreadable must be refused, not treated as if none had been given.
void TestServerConnectionHandler::certificateFingerprint_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<bool>("accepted");

    // Markers stand for fingerprints of the servers the test makes.
    QTest::newRow("none given") << QString() << true;
    QTest::newRow("the server's") << QString("<right>") << true;
    QTest::newRow("lower case, no colons") << QString("<right-plain>") << true;
    QTest::newRow("another certificate's") << QString("<other>") << false;
    QTest::newRow("one byte short") << QString("<right-short>") << false;
    QTest::newRow("not hex") << QString("not a fingerprint") << false;
}

void TestServerConnectionHandler::certificateFingerprint()
{
    QFETCH(QString, fingerprint);
    QFETCH(bool, accepted);
    FakeAdminServer server;
    const QString right = server.certificateSha256();
    // Replaces the marker with a real value. The short one loses three characters, a colon and two
    // hex digits, which is one byte. The other one comes from a temporary server with a
    // certificate of its own, of which only the fingerprint is kept.
    if (fingerprint == "<right>")
        fingerprint = right;
    else if (fingerprint == "<right-plain>")
        fingerprint = right.toLower().remove(':');
    else if (fingerprint == "<right-short>")
        fingerprint = right.left(right.size() - 3);
    else if (fingerprint == "<other>")
        fingerprint = FakeAdminServer().certificateSha256();

    ServerConnectionHandler link(nullptr);
    LinkRecorder recorder(link);
    // Called directly and not through connectClient(), so that the test decides which fingerprint
    // is passed.
    link.connectToRemoteServer("127.0.0.1", server.port(), QString::fromLatin1(server.token()),
                               fingerprint);
    // Waits for the attempt to end either way, as the row decides which end is right. The state is
    // already connecting when the call returns, so this cannot pass too early.
    QTRY_VERIFY_WITH_TIMEOUT(link.connectionState() != ServerConnectionHandler::EConnectingState,
                             10000);
    QCOMPARE(link.isConnected(), accepted);
    if (!accepted) {
        QTest::qWait(100);
        // A refused certificate looks like a refused port: connected() is not emitted at any time.
        QCOMPARE(recorder.iEvents, QStringList({"0>1", "1>0"}));
    }
}

void TestServerConnectionHandler::builtInLinkWithoutTheHandedOverCertificate_data()
{
    QTest::addColumn<bool>("withCertificate");
    QTest::newRow("another server's certificate") << true;
    QTest::newRow("no certificate handed over") << false;
}

// The link is led to a server whose port and token are right, so the certificate is the only thing
// that can stop it.
void TestServerConnectionHandler::builtInLinkWithoutTheHandedOverCertificate()
{
    QFETCH(bool, withCertificate);
    FakeAdminServer impostor;
    FakeAdminServer genuine;
    const QByteArray handedOver =
        withCertificate ? genuine.certificate().digest(QCryptographicHash::Sha256) : QByteArray();
    RedirectedLink link(impostor.port(), impostor.token(), handedOver);
    LinkRecorder recorder(link);
    link.serverStarted();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), ServerConnectionHandler::EDisconnectedState,
                              10000);
    // Also shows that the failed attempt is not repeated.
    QTest::qWait(200);
    QCOMPARE(recorder.iEvents, QStringList({"0>1", "1>0"}));
    // No request arrived, so none carried the token to the wrong server.
    QVERIFY(impostor.requests().isEmpty());
}

// Two replies are held back and let go together, so the link may receive them in one piece and has
// to split them again.
void TestServerConnectionHandler::repliesArrivingTogetherComeOneByOne()
{
    FakeAdminServer server;
    server.setReply("getsites", FakeReplies::sites({UISite{1, "a", "h", 1, "u", ""}}));
    ServerConnectionHandler link(nullptr);
    server.connectClient(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);

    server.setHoldReplies(true);
    link.sendRequest("<methodCall><methodName>getsites</methodName><params/></methodCall>");
    link.sendRequest("<methodCall><methodName>getusers</methodName><params/></methodCall>");
    // Both requests have to be at the server before the replies are released, or the second reply
    // would follow on its own.
    QVERIFY(server.waitForRequests(2));
    // Nothing can have been missed, as the replies are still being held.
    QSignalSpy replies(&link, &ServerConnectionHandler::receivedReply);
    server.setHoldReplies(false);
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 2, 10000);
    // Each signal carries one whole reply, in the order in which the requests were sent.
    QCOMPARE(replies.at(0).first().toByteArray(),
             FakeReplies::sites({UISite{1, "a", "h", 1, "u", ""}}));
    QCOMPARE(replies.at(1).first().toByteArray(), FakeAdminServer::defaultReply("getusers"));
}

// Tries a request in each state without a link, disconnected and connecting. Both must be dropped
// with a warning and not queued for later.
void TestServerConnectionHandler::requestWhileNotConnectedNeverReachesTheWire()
{
    FakeAdminServer server;
    ServerConnectionHandler link(nullptr);

    // One call covers one message, so it is repeated before the second request.
    QTest::ignoreMessage(QtWarningMsg, KUnconnectedWarning);
    link.sendRequest("<methodCall><methodName>getusers</methodName><params/></methodCall>");

    server.connectClient(link);
    QTest::ignoreMessage(QtWarningMsg, KUnconnectedWarning);
    // connectClient() has only begun to connect and the event loop has not run since, so this
    // request meets the connecting state.
    link.sendRequest("<methodCall><methodName>getshares</methodName><params/></methodCall>");

    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);
    // A request that is allowed. If the link had kept the earlier ones, they would reach the
    // server along with it, and the list at the end would hold more than "getsites".
    link.sendRequest("<methodCall><methodName>getsites</methodName><params/></methodCall>");
    QVERIFY(server.waitForRequests(1));
    QTest::qWait(200);
    QCOMPARE(server.methods(), QStringList({"getsites"}));
}

// Runs on a QCoreApplication, so this test needs no display; no code in it may make a widget.
QTEST_GUILESS_MAIN(TestServerConnectionHandler)
#include "tst_serverconnectionhandler.moc"
