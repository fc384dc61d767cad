/*
 * Drives a Session, the connecting side, against a raw server in the same process whose far end
 * sends hand-made frames and records what arrives. Each test or data row gets a new Session, while
 * the server and its list of far ends last for the whole run. connectSession opens the link and
 * waits for the handshake, which takes frames 0 and 1, so a test's own first request is frame 2
 * and is awaited with waitForFrames(3). Answers reach a TestObserver, either through the request's
 * iObserver or through the observer set for the whole session.
 */
#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/socketserverbase.h"
#include "protocol/messages.h"
#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/session.h"
#include "serving/sessionsettingsprovider.h"
#include "testsupport/rawframelink.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The caller owns what ToMessage returns, so the unique_ptr frees it once the bytes are taken.
QByteArray BodyOf(const Request &aRequest)
{
    std::unique_ptr<Message> message(aRequest.ToMessage());
    return message->ByteArray();
}

QByteArray BodyOf(const Response &aResponse)
{
    std::unique_ptr<Message> message(aResponse.ToMessage());
    return message->ByteArray();
}

// A listing with a single entry, enough to tell one answer from another.
QByteArray DirListing(const QString &aName)
{
    FileInfo entry;
    entry.SetName(aName);
    return BodyOf(DirResponse(QList<FileInfo>{entry}));
}

// The far end of an outgoing session, driven frame by frame by the test.
class RawPeerSession : public ServerSessionBase
{
    Q_OBJECT
public:
    explicit RawPeerSession(Socket *aSocket) : iSocket(aSocket), iLink(std::make_unique<RawFrameLink>(aSocket))
    {
        connect(aSocket, &QAbstractSocket::disconnected, this, &RawPeerSession::Disconnected);
    }
    // The order matters. Signals are cut first, so that deleting the socket cannot emit
    // Disconnected from a half-destroyed session. The link was built on the socket and goes before
    // it.
    ~RawPeerSession() override
    {
        disconnect(iSocket, nullptr, this, nullptr);
        iLink.reset();
        delete iSocket;
    }
    RawFrameLink &link() { return *iLink; }

signals:
    void Disconnected();

private:
    Socket *iSocket;
    std::unique_ptr<RawFrameLink> iLink;
};

class RawPeerServer : public SocketServerBase
{
public:
    // Entries are appended and not taken out, so the size only grows. A QPointer turns null once
    // its session is deleted, which is how a test sees that the server dropped an end.
    QList<QPointer<RawPeerSession>> iSessions;

protected:
    ServerSessionBase *createSession(Socket *aSocket) override
    {
        auto *session = new RawPeerSession(aSocket);
        iSessions.append(session);
        return session;
    }
};

class TestSite : public SessionSettingsProvider
{
public:
    explicit TestSite(quint16 aPort) : iPort(aPort) {}
    QString SessionAddress() override { return QStringLiteral("127.0.0.1"); }
    int SessionPort() override { return iPort; }
    QString SessionUser() override { return QStringLiteral("user with spaces"); }
    QString SessionPassword() override { return QStringLiteral("p@ss word"); }

private:
    quint16 iPort;
};

// Owns the responses it receives and frees them when the test function ends, so a test may inspect
// them until then.
class TestObserver : public ResponseObserver
{
public:
    ~TestObserver() { qDeleteAll(iResponses); }
    void ReceivedResponse(Response *aResponse) override { iResponses.append(aResponse); }
    QList<Response *> iResponses;
};

} // namespace

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void handshakeSendsVersionThenLoginAndConnectsAtOnce();
    void responsesReachTheirAskersInOrder();
    void sessionWideObserverTakesEveryResponse();
    void unmatchedResponsesCloseTheConnection_data();
    void unmatchedResponsesCloseTheConnection();
    void connectingSideAnswersNoRequest();
    void reconnectDropsStaleRequests();
    void requestTooLongForOneFrameClosesTheConnection_data();
    void requestTooLongForOneFrameClosesTheConnection();

private:
    // Connects iSession to the raw server and returns the far end once it has
    // the two handshake requests.
    RawFrameLink *connectSession(bool aAnswerHandshake);

    // Members are destroyed in reverse order, so the session goes before the site and the share
    // manager it was given, and the server goes last.
    std::unique_ptr<RawPeerServer> iServer;
    FileShareManager iFileShareManager;
    std::unique_ptr<TestSite> iSite;
    std::unique_ptr<Session> iSession;
};

void tst_Session::initTestCase()
{
    iServer = std::make_unique<RawPeerServer>();
    // The server must be listening before its port is read, because TestSite keeps a copy of the
    // number.
    QVERIFY(iServer->startLocal());
    iSite = std::make_unique<TestSite>(quint16(iServer->serverPort()));
}

void tst_Session::init()
{
    // Runs before every data row as well, so no observer or outstanding request carries over.
    iSession = std::make_unique<Session>(iFileShareManager);
}

void tst_Session::cleanup()
{
    iSession.reset();
}

// Returns null when the far end or its two frames do not come in time, so callers check the
// pointer first. With aAnswerHandshake false the session is left waiting for both answers.
RawFrameLink *tst_Session::connectSession(bool aAnswerHandshake)
{
    // Far ends of earlier connections stay in the list. Counting them before connecting makes
    // growth the sign of the new one, which is then the last entry.
    const int before = iServer->iSessions.size();
    iSession->ConnectToHost(iSite.get());
    if (!QTest::qWaitFor([&] { return iServer->iSessions.size() > before; }, 5000))
        return nullptr;
    RawFrameLink &link = iServer->iSessions.last()->link();
    if (!link.waitForFrames(2))
        return nullptr;
    if (aAnswerHandshake) {
        // Answers go out in the order of the requests, version before login.
        link.send(BodyOf(VersionResponse(1, 1)));
        link.send(BodyOf(LoginResponse()));
    }
    return &link;
}

void tst_Session::handshakeSendsVersionThenLoginAndConnectsAtOnce()
{
    // The spy has to exist before connecting, or the signal could pass unseen.
    QSignalSpy connected(iSession.get(), &Session::Connected);
    // Before the link is up nothing is sent; the request is dropped.
    iSession->SendRequest(new DirRequest(QStringLiteral("/")));
    RawFrameLink *link = connectSession(false);
    QVERIFY(link);
    // The far end has answered nothing yet, so the connected state does not depend on the
    // handshake answers.
    QCOMPARE(connected.size(), 1);
    QVERIFY(iSession->IsConnected());
    QCOMPARE(link->frames.at(0), QByteArray::fromHex("000A00010001"));
    QCOMPARE(link->frames.at(1), BodyOf(LoginRequest(QStringLiteral("user with spaces"), QStringLiteral("p@ss word"))));
    // Leaves time for a late frame. Had the early DirRequest been kept instead of dropped, it
    // would show up as a third one.
    QTest::qWait(50);
    QCOMPARE(link->frames.size(), 2);
}

void tst_Session::responsesReachTheirAskersInOrder()
{
    RawFrameLink *link = connectSession(true);
    QVERIFY(link);
    TestObserver browser;
    TestObserver info;
    auto *dir = new DirRequest(QStringLiteral("/S/"));
    // Each request names its own observer, and both are outstanding together, so a mix-up in
    // matching would hand an answer to the wrong one.
    dir->iObserver = &browser;
    auto *file = new FileInfoRequest(QStringLiteral("/S/f"));
    file->iObserver = &info;
    iSession->SendRequest(dir);
    iSession->SendRequest(file);
    // Frames 0 and 1 are the handshake, 2 and 3 the requests just sent.
    QVERIFY(link->waitForFrames(4));

    FileInfo entry;
    entry.SetName(QStringLiteral("f"));
    entry.SetSize(9);
    link->send(DirListing(QStringLiteral("f")));
    link->send(BodyOf(FileInfoResponse(entry)));
    // The file info was sent second, so once it has arrived the listing must have been delivered
    // too and needs no wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(info.iResponses.size(), 1, 5000);
    QCOMPARE(browser.iResponses.size(), 1);
    QCOMPARE(browser.iResponses.at(0)->iType, EDirResponse);
    QCOMPARE(browser.iResponses.at(0)->iRequest, dir);
    QCOMPARE(info.iResponses.at(0)->iType, EFileInfoResponse);
    QCOMPARE(info.iResponses.at(0)->iRequest, file);
    // A failed type check above returns from the test, so the cast is reached only with a
    // FileInfoResponse.
    QCOMPARE(static_cast<FileInfoResponse *>(info.iResponses.at(0))->iFileInfo.Size(), quint64(9));
    QVERIFY(iSession->IsConnected());
}

void tst_Session::sessionWideObserverTakesEveryResponse()
{
    RawFrameLink *link = connectSession(true);
    QVERIFY(link);
    TestObserver browser;
    TestObserver download;
    auto *queued = new DirRequest(QStringLiteral("/S/"));
    queued->iObserver = &browser;
    iSession->SendRequest(queued);

    // Set after the first request went out, so that one is already queued for browser when the
    // session-wide observer takes over.
    iSession->SetResponseObserver(&download);
    iSession->SendRequest(new MultipleFilePartRequest(QStringLiteral("/S/f"), 0, 0, 1000, 0));
    QVERIFY(link->waitForFrames(4));
    link->send(BodyOf(FilePartResponse(QByteArray("data"))));
    QTRY_COMPARE_WITH_TIMEOUT(download.iResponses.size(), 1, 5000);
    // No request is attached, since the session-wide observer gets answers without matching them
    // against the queue.
    QVERIFY(!download.iResponses.at(0)->iRequest);

    // The queue kept its request: once the observer is gone it is matched.
    iSession->SetResponseObserver(nullptr);
    // Had the file part used up the queued request, this listing would find nothing to match.
    link->send(DirListing(QStringLiteral("x")));
    QTRY_COMPARE_WITH_TIMEOUT(browser.iResponses.size(), 1, 5000);
    QCOMPARE(browser.iResponses.at(0)->iRequest, queued);
    QCOMPARE(download.iResponses.size(), 1);
}

void tst_Session::unmatchedResponsesCloseTheConnection_data()
{
    QTest::addColumn<bool>("answerHandshake");
    // When set, a DirRequest without iObserver is sent first, so an answer is expected but has
    // nobody to go to.
    QTest::addColumn<bool>("askWithoutObserver");
    QTest::addColumn<QByteArray>("response");
    QTest::newRow("file part with nothing outstanding") << true << false << BodyOf(FilePartResponse(QByteArray("x")));
    QTest::newRow("answer to a request without observer") << true << true << DirListing(QStringLiteral("x"));
    // The handshake stays unanswered in this row, so that the wrong version is the first answer
    // the session sees.
    QTest::newRow("other version") << false << false << BodyOf(VersionResponse(1, 2));
}

void tst_Session::unmatchedResponsesCloseTheConnection()
{
    QFETCH(bool, answerHandshake);
    QFETCH(bool, askWithoutObserver);
    QFETCH(QByteArray, response);
    RawFrameLink *link = connectSession(answerHandshake);
    QVERIFY(link);
    QSignalSpy disconnected(iSession.get(), &Session::Disconnected);
    if (askWithoutObserver) {
        iSession->SendRequest(new DirRequest(QStringLiteral("/")));
        // The request must be out before its answer is sent. Otherwise the row would test an
        // answer with nothing outstanding, as the first row does.
        QVERIFY(link->waitForFrames(3));
    }
    link->send(response);
    QVERIFY(link->waitClosed());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QVERIFY(!iSession->IsConnected());
}

void tst_Session::connectingSideAnswersNoRequest()
{
    RawFrameLink *link = connectSession(false);
    QVERIFY(link);
    QSignalSpy changed(iSession.get(), &Session::Changed);
    // Six requests come first, one of each kind used here, and then the two handshake answers the
    // session is still waiting for.
    link->send(BodyOf(DirRequest(QStringLiteral("/"))));
    link->send(BodyOf(FilePartRequest(QStringLiteral("/S/f"), 0, 10)));
    link->send(BodyOf(FileInfoRequest(QStringLiteral("/S/f"))));
    link->send(BodyOf(VersionRequest(1, 1)));
    link->send(BodyOf(LoginRequest(QStringLiteral("a"), QStringLiteral("b"))));
    link->send(BodyOf(MultipleFilePartRequest(QStringLiteral("/S/f"), 0, 0, 1000, 0)));
    // These still match the handshake, so the requests before them have neither closed the link
    // nor disturbed the order of expected answers.
    link->send(BodyOf(VersionResponse(1, 1)));
    link->send(BodyOf(LoginResponse()));
    // Once all eight are handled, a probe shows that nothing was sent before it.
    // Each received message is announced twice (type, then resource).
    QTRY_VERIFY_WITH_TIMEOUT(changed.size() >= 16, 5000);
    iSession->SendRequest(new DirRequest(QStringLiteral("/probe/")));
    // An answer to one of the six requests would have taken frame 2 and pushed the probe back to a
    // later place.
    QVERIFY(link->waitForFrames(3));
    QCOMPARE(link->frames.at(2), BodyOf(DirRequest(QStringLiteral("/probe/"))));
    QVERIFY(iSession->IsConnected());
}

void tst_Session::reconnectDropsStaleRequests()
{
    RawFrameLink *first = connectSession(true);
    QVERIFY(first);
    TestObserver stale;
    auto *unanswered = new DirRequest(QStringLiteral("/old/"));
    unanswered->iObserver = &stale;
    iSession->SendRequest(unanswered);
    QVERIFY(first->waitForFrames(3));
    // Keeps watch on the first far end, as last() will mean the second one after the reconnect.
    QPointer<RawPeerSession> firstEnd = iServer->iSessions.last();

    // The same Session connects again without being closed first, while "/old/" is still
    // unanswered.
    RawFrameLink *second = connectSession(true);
    QVERIFY(second);
    // The old link is gone: the server removes its end once it closed.
    QTRY_VERIFY_WITH_TIMEOUT(firstEnd.isNull(), 5000);
    TestObserver fresh;
    auto *request = new DirRequest(QStringLiteral("/new/"));
    request->iObserver = &fresh;
    QTRY_VERIFY_WITH_TIMEOUT(iSession->IsConnected(), 5000);
    iSession->SendRequest(request);
    // The second link records its own frames, so the count starts again: two for the handshake and
    // one for "/new/".
    QVERIFY(second->waitForFrames(3));
    // If "/old/" still stood at the head of the queue, this listing would go to stale and fresh
    // would time out.
    second->send(DirListing(QStringLiteral("n")));
    QTRY_COMPARE_WITH_TIMEOUT(fresh.iResponses.size(), 1, 5000);
    QCOMPARE(fresh.iResponses.at(0)->iRequest, request);
    QVERIFY(stale.iResponses.isEmpty());
}

void tst_Session::requestTooLongForOneFrameClosesTheConnection_data()
{
    // Both ways of delivering answers are run, since the refusal must not depend on who would have
    // received the answer.
    QTest::addColumn<bool>("sessionWideObserver");
    QTest::newRow("answers matched in order") << false;
    QTest::newRow("answers to a session-wide observer") << true;
}

void tst_Session::requestTooLongForOneFrameClosesTheConnection()
{
    QFETCH(bool, sessionWideObserver);
    RawFrameLink *link = connectSession(true);
    QVERIFY(link);
    TestObserver wideObserver;
    if (sessionWideObserver)
        iSession->SetResponseObserver(&wideObserver);
    QSignalSpy disconnected(iSession.get(), &Session::Disconnected);
    TestObserver refused;
    TestObserver next;
    // 40000 characters are 80000 bytes on the wire: more than one frame holds.
    auto *tooLong = new DirRequest(QStringLiteral("/S/") + QString(40000, QLatin1Char('x')));
    tooLong->iObserver = &refused;
    iSession->SendRequest(tooLong);
    // The caller's own call leaves the session as it was.
    QVERIFY(iSession->IsConnected());
    QVERIFY(disconnected.isEmpty());
    // A request that fits is still sent although the refusal has already been decided, so the
    // close comes only after the caller has returned.
    auto *fitting = new DirRequest(QStringLiteral("/S/"));
    fitting->iObserver = &next;
    iSession->SendRequest(fitting);

    QVERIFY(link->waitForFrames(3));
    // The short request directly follows the handshake, so no part of the long one reached the
    // wire.
    QCOMPARE(link->frames.at(2), BodyOf(DirRequest(QStringLiteral("/S/"))));
    QVERIFY(link->waitClosed());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 5000);
    QVERIFY(!iSession->IsConnected());
    QCOMPARE(link->frames.size(), 3);
    // A refused request gets no made-up answer. Its sender learns of the failure through
    // Disconnected.
    QVERIFY(refused.iResponses.isEmpty());
    QVERIFY(wideObserver.iResponses.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
