#include <QLoggingCategory>
#include <memory>
#include <QPointer>
#include <QtTest>

#include "adminserver.h"
#include "adminsession.h"
#include "servercontroller.h"
#include "settings/client.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"
#include "testsupport/adminclient.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"
#include "testsupport/silentpeer.h"

using namespace AdminXml;

namespace {
const QByteArray KToken = "3f1c0c9e5b0a4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e";

// Keeps the session it made last, so that a case can see what it holds.
class WatchedAdminServer : public AdminServer
{
public:
    using AdminServer::AdminServer;
    QPointer<AdminSession> iLastSession;

protected:
    ServerSessionBase* createSession(Socket* aSocket) override
    {
        auto* session = static_cast<AdminSession*>(AdminServer::createSession(aSocket));
        iLastSession = session;
        return session;
    }
};

// Every dispatch leaves a debug line; a flood of them only slows a case down.
class QuietDebugLines
{
public:
    QuietDebugLines() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }
    ~QuietDebugLines() { QLoggingCategory::setFilterRules(QString()); }
};

// A node with one site that accepts the login and then answers nothing, and
// a client linked to the node's administration server once "/" lists that
// site: a listing of it holds the session's queue until the browsing
// session gives up on it.
struct SilentSiteLink {
    SilentPeer peer{SilentPeer::EAfterLogin};
    AdminNode node;
    std::unique_ptr<WatchedAdminServer> server;
    AdminClient client;
    // Replies the client has had so far.
    int replies = 0;

    bool start(int aGiveUpMs)
    {
        if (!peer.Start())
            return false;
        node.controller().engine().GetSiteManager()->SetSessionTimeLimits(5000, aGiveUpMs);
        if (!node.controller().addSite(SiteInfo(QStringLiteral("Silent"),
                                                QStringLiteral("127.0.0.1"), QStringLiteral("u"),
                                                QStringLiteral("pw"), peer.port(), -1)))
            return false;
        server = std::make_unique<WatchedAdminServer>(node.controller(), KToken);
        if (!server->startLocal() || !client.connectTo(server->port()))
            return false;
        // Listed as soon as its login is accepted.
        QElapsedTimer clock;
        clock.start();
        do {
            client.send(call("dir", {str("/")}), KToken);
            if (!client.waitForReplies(++replies))
                return false;
        } while (!client.replyTexts().constLast().contains("Silent") && clock.elapsed() < 10000);
        return client.replyTexts().constLast().contains("Silent");
    }
};
} // namespace

// One administration server over one node, shared by the cases: each case
// opens connections of its own.
class TestAdminServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void requestsNeedTheToken_data();
    void requestsNeedTheToken();
    void wrongTokenIsRefusedBeforeTheBody();
    void connectionWithoutARequestIsClosedInTime();
    void pipelinedRequestsAreAnsweredInOrder();
    void clientThatNeverReadsCannotGrowTheSession();
    void requestsBehindAWaitingDirStayWithTheClient();
    void callsWaitingInOneBodyCountTowardTheReadPause();
    void changeIsAnnouncedOnEveryConnection();
    void closedConnectionLeavesTheServerServing();

private:
    AdminNode* iNode = nullptr;
    AdminServer* iServer = nullptr;
};

void TestAdminServer::initTestCase()
{
    iNode = new AdminNode();
    // The server works on the node's controller, so cleanupTestCase() deletes it before the node.
    iServer = new AdminServer(iNode->controller(), KToken);
    QVERIFY(iServer->startLocal());
    QVERIFY(iServer->port() > 0);
}

void TestAdminServer::cleanupTestCase()
{
    delete iServer;
    delete iNode;
}

void TestAdminServer::requestsNeedTheToken_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status");
    QTest::newRow("right token") << QByteArray("Authorization: Bearer " + KToken) << 200;
    // An empty header means that the request has no Authorization line at all.
    QTest::newRow("no token") << QByteArray() << 401;
    // Differs from the right token in its last character only, so a comparison of just a part of
    // it would be noticed.
    QTest::newRow("wrong token") << QByteArray("Authorization: Bearer " + KToken.left(63) + "0")
                                 << 401;
    // The token itself is right here; only the scheme in front of it is missing.
    QTest::newRow("token without the Bearer scheme")
        << QByteArray("Authorization: " + KToken) << 401;
}

void TestAdminServer::requestsNeedTheToken()
{
    QFETCH(QByteArray, header);
    QFETCH(int, status);

    AdminClient client;
    QVERIFY(client.connectTo(iServer->port()));
    QByteArray const body =
        call("adduser", {record({{"username", str("mallory")}, {"password", str("pw")}})});
    // Written by hand because AdminClient::request() always puts "Bearer" before a token and could
    // not produce the last row.
    QByteArray request = "POST / HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n";
    if (!header.isEmpty())
        request += header + "\r\n";
    // Header and body go out together, so the whole request is there to be carried out if the
    // token were not checked.
    client.sendRaw(request + "\r\n" + body);

    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies().first().iStatus, status);
    // Asks the controller itself, so the result does not depend on what the reply claims.
    bool const added = !iNode->controller().getUsers()->isEmpty();
    if (status == 200) {
        QCOMPARE(client.replyTexts(), QStringList{"struct{code=int:0}"});
        QVERIFY(added);
        // All rows share one node: if the user stayed, the rows after this one would find it and
        // fail their check that nothing was added.
        QVERIFY(iNode->controller().removeUser(iNode->controller().getUsers()->first().Id()));
        QVERIFY(client.isConnected());
    } else {
        // Refused before its body was parsed: nothing was added, and the
        // connection is closed.
        QVERIFY(client.replies().first().iBody.isEmpty());
        QVERIFY(!added);
        QVERIFY(client.waitForDisconnected());
    }
}

void TestAdminServer::wrongTokenIsRefusedBeforeTheBody()
{
    AdminClient client;
    QVERIFY(client.connectTo(iServer->port()));
    // The largest body allowed is announced, and not a byte of it follows.
    client.sendRaw("POST / HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: 1048576\r\n"
                   "Authorization: Bearer " + KToken.left(63) + "0\r\n\r\n");
    // A server that waited for the announced 1048576 bytes before looking at the token would send
    // nothing, and this wait would run out.
    QVERIFY(client.waitForReplies(1, 5000));
    QCOMPARE(client.replies().first().iStatus, 401);
    QVERIFY(client.waitForDisconnected(5000));
}

void TestAdminServer::connectionWithoutARequestIsClosedInTime()
{
    // A server of its own on the shared node, so that the short time limit does not touch the
    // connections of other cases.
    AdminServer server(iNode->controller(), KToken);
    // Half a second, set before the server starts listening; the wait for the idle client below
    // allows ten times that.
    server.setAdmissionTimeLimit(500);
    QVERIFY(server.startLocal());
    AdminClient idle;
    AdminClient served;
    QVERIFY(idle.connectTo(server.port()));
    QVERIFY(served.connectTo(server.port()));
    served.send(call("getshares"), KToken);
    QVERIFY(served.waitForReplies(1));

    QVERIFY(idle.waitForDisconnected(5000));
    // A client that has made a request may keep its connection, idle or not.
    QVERIFY(served.isConnected());
    served.send(call("getshares"), KToken);
    // Replies are counted over the life of the client, so 2 means one more after the reply above.
    QVERIFY(served.waitForReplies(2));
}

void TestAdminServer::pipelinedRequestsAreAnsweredInOrder()
{
    AdminClient client;
    QVERIFY(client.connectTo(iServer->port()));
    // Four requests in one write, none waiting for the answer to the one before; the server has to
    // find the borders between them by Content-Length.
    client.sendRaw(AdminClient::request(call("getusers"), KToken) +
                   AdminClient::request(call("getserverproperties"), KToken) +
                   AdminClient::request(call("GetUsers"), KToken) +
                   AdminClient::request(call("getshares"), KToken));
    QVERIFY(client.waitForReplies(4));
    QStringList const texts = client.replyTexts();
    // Empty because the token case removed the user it added, and alice is added only in the last
    // case.
    QCOMPARE(texts.at(0), QString("list[]"));
    QVERIFY(texts.at(1).startsWith("struct{port=int:"));
    // The name differs from the first request only in its capitals, so method names are
    // case-sensitive. The fault takes its place in the order, and the request after it is still
    // answered.
    QCOMPARE(texts.at(2), QString("fault{2:Unknown request or parameters of wrong type}"));
    // Holds only while this case runs before the one that adds a share.
    QCOMPARE(texts.at(3), QString("list[]"));
}

void TestAdminServer::clientThatNeverReadsCannotGrowTheSession()
{
    WatchedAdminServer server(iNode->controller(), KToken);
    QVERIFY(server.startLocal());
    AdminClient client;
    QVERIFY(client.connectTo(server.port()));
    QByteArray const shares = AdminClient::request(call("getshares"), KToken);
    QByteArray const properties = AdminClient::request(call("getserverproperties"), KToken);
    client.sendRaw(shares + properties);
    QVERIFY(client.waitForReplies(2));
    QByteArray const sharesReply = client.replies().at(0).iBody;
    QByteArray const propertiesReply = client.replies().at(1).iBody;
    QVERIFY(server.iLastSession);

    // The two calls in an order that never repeats (Thue-Morse), so that a
    // reply out of its place shows.
    auto const isProperties = [](int aIndex) { return qPopulationCount(quint32(aIndex)) % 2 == 1; };
    int const requests = 100000;
    QByteArray pipeline;
    pipeline.reserve(qsizetype(requests) * properties.size());
    for (int i = 0; i < requests; ++i)
        pipeline += isProperties(i) ? properties : shares;

    QuietDebugLines quiet;
    client.setPaused(true);
    client.sendRaw(pipeline);
    qint64 peakUnsent = 0;
    int peakUnanswered = 0;
    for (int i = 0; i < 50 && peakUnsent < 1024 * 1024; ++i) {
        QTest::qWait(100);
        if (!server.iLastSession)
            break;
        peakUnsent = qMax(peakUnsent, server.iLastSession->unsentBytes());
        peakUnanswered = qMax(peakUnanswered, server.iLastSession->unansweredRequests());
    }
    QVERIFY(server.iLastSession);
    // All the replies would take megabytes, the requests more.
    QVERIFY2(peakUnsent < 1024 * 1024,
             qPrintable(QStringLiteral("%1 reply bytes held unsent").arg(peakUnsent)));
    QVERIFY2(qint64(peakUnanswered) * shares.size() < 1024 * 1024,
             qPrintable(QStringLiteral("%1 requests read and unanswered").arg(peakUnanswered)));

    // Reading again, the client gets every reply, in order.
    client.setPaused(false);
    QVERIFY(client.waitForReplies(2 + requests, 180000));
    QCOMPARE(client.replies().size(), 2 + requests);
    for (int i = 0; i < requests; ++i) {
        AdminClient::Reply const& reply = client.replies().at(2 + i);
        QCOMPARE(reply.iStatus, 200);
        QVERIFY2(reply.iBody == (isProperties(i) ? propertiesReply : sharesReply),
                 qPrintable(QStringLiteral("reply %1 out of place").arg(i)));
    }
    QVERIFY(client.isConnected());
}

void TestAdminServer::requestsBehindAWaitingDirStayWithTheClient()
{
    SilentSiteLink link;
    QVERIFY(link.start(3000));
    AdminClient& client = link.client;
    WatchedAdminServer& server = *link.server;
    int const before = link.replies;

    QByteArray const shares = AdminClient::request(call("getshares"), KToken);
    int const requests = 10000;
    QuietDebugLines quiet;
    client.sendRaw(AdminClient::request(call("dir", {str("/Silent/")}), KToken) +
                   shares.repeated(requests));
    int peakUnanswered = 0;
    for (int i = 0; i < 20 && client.replies().size() == before; ++i) {
        QTest::qWait(100);
        QVERIFY(server.iLastSession);
        peakUnanswered = qMax(peakUnanswered, server.iLastSession->unansweredRequests());
    }
    // The requests take megabytes; while the listing waits, what the session
    // has read of them stays small.
    QVERIFY2(qint64(peakUnanswered) * shares.size() < 1024 * 1024,
             qPrintable(QStringLiteral("%1 requests read and unanswered").arg(peakUnanswered)));

    // Once the site is given up, the empty listing comes first, then the rest.
    QVERIFY(client.waitForReplies(before + 1 + requests, 60000));
    QStringList const texts = client.replyTexts().mid(before);
    QCOMPARE(texts.size(), 1 + requests);
    QCOMPARE(texts.first(), QString("list[]"));
    QCOMPARE(texts.count(QString("list[]")), 1 + requests);
}

void TestAdminServer::callsWaitingInOneBodyCountTowardTheReadPause()
{
    // The silent site's listing holds the queue, so the calls behind it wait.
    SilentSiteLink link;
    QVERIFY(link.start(5000));
    AdminClient& client = link.client;
    WatchedAdminServer& server = *link.server;
    int const before = link.replies;

    // One body with more calls behind the listing than the session takes in,
    // then a few bodies of one call each.
    int const calls = AdminSession::KMaxQueuedRequests + 1;
    int const bodies = 3;
    QByteArray const manyCalls =
        "<calls>" + call("dir", {str("/Silent/")}) + call("getshares").repeated(calls) + "</calls>";
    client.sendRaw(AdminClient::request(manyCalls, KToken) +
                   AdminClient::request(call("getshares"), KToken).repeated(bodies));
    // Until the listing ends, every call waiting behind it counts, so the
    // session takes in no body after the first; what it has read of those
    // waits in the framing.
    QVERIFY(server.iLastSession);
    QTRY_VERIFY_WITH_TIMEOUT(server.iLastSession->unansweredRequests() >= calls, 4000);
    QVERIFY(server.iLastSession->unansweredRequests() <= calls + bodies);
    QCOMPARE(client.replies().size(), before);

    // Once the site is given up, the empty listing comes first, then the rest.
    QVERIFY(client.waitForReplies(before + 1 + calls + bodies, 30000));
    QCOMPARE(client.replyTexts().mid(before).count(QString("list[]")), 1 + calls + bodies);
    QCOMPARE(server.iLastSession->unansweredRequests(), 0);
}

void TestAdminServer::changeIsAnnouncedOnEveryConnection()
{
    AdminClient first;
    AdminClient second;
    AdminClient editor;
    QVERIFY(first.connectTo(iServer->port()));
    QVERIFY(second.connectTo(iServer->port()));
    QVERIFY(editor.connectTo(iServer->port()));
    // Neither connection has a change to report yet, so both requests stay unanswered until the
    // share is added.
    first.send(call("notificationrequest", {array({})}), KToken);
    second.send(call("notificationrequest", {array({})}), KToken);
    // Both polls are parked before the change comes.
    QTest::qWait(200);
    QVERIFY(first.replies().isEmpty());

    // The change comes over a third connection, so both waiting clients learn of something they
    // did not do themselves.
    editor.send(call("addshare", {record({{"localpath", str(iNode->dir())}})}), KToken);
    QVERIFY(editor.waitForReplies(1));
    QCOMPARE(editor.replyTexts(), QStringList{"struct{code=int:0}"});
    QVERIFY(first.waitForReplies(1));
    QVERIFY(second.waitForReplies(1));
    // Each connection gets the full announcement; one poll's answer does not use up the change for
    // the other.
    QCOMPARE(first.replyTexts(), QStringList{"list[string:\"shares\"]"});
    QCOMPARE(second.replyTexts(), QStringList{"list[string:\"shares\"]"});
}

void TestAdminServer::closedConnectionLeavesTheServerServing()
{
    {
        // The end of the block destroys the client, which closes the connection while its request
        // is still waiting.
        AdminClient leaving;
        QVERIFY(leaving.connectTo(iServer->port()));
        leaving.send(call("notificationrequest", {array({})}), KToken);
        QTest::qWait(100);
    }
    // The session of the closed connection goes; its parked poll with it.
    QTest::qWait(100);
    // A change while the closed connection's request would still be waiting: announcing it must
    // not disturb the server, which the next client checks.
    QVERIFY(iNode->controller().addUser(Client("alice", "pw", -1)));

    AdminClient client;
    QVERIFY(client.connectTo(iServer->port()));
    client.send(call("getusers"), KToken);
    QVERIFY(client.waitForReplies(1));
    // The password was set to "pw" but comes back as an empty string. The id is read from the
    // controller because an earlier case has already added and removed a user, so its value is not
    // fixed here.
    QCOMPARE(client.replyTexts(),
             QStringList{"list[struct{username=string:\"alice\",password=string:\"\",id=int:" +
                         QString::number(iNode->controller().getUsers()->first().Id()) + "}]"});
}

QTEST_GUILESS_MAIN(TestAdminServer)
#include "tst_adminserver.moc"
