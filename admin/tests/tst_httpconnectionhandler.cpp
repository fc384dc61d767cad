/*
 * Tests HTTPConnectionHandler over a real loopback connection, with an echoing server on one end
 * and a client handler or a bare socket on the other. Each accepted socket gets an EchoSession,
 * which takes framed messages, checks the token, records what it accepted and replies. One server
 * serves the whole run, so a test looks at its own session through iLastSession, and cleanup
 * resets the raw reply. A raw reply must be set before the client connects, because the session
 * copies it when it is created.
 */
#include <QtTest>

#include "http/httpconnectionhandler.h"
#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/socketserverbase.h"
#include "protocol/buffer.h"

namespace {
const QByteArray KToken = QByteArrayLiteral("5e1f0c2a9b");
// Milliseconds, the unit of QSignalSpy::wait and the QTRY timeouts.
const int KWait = 10000;
} // namespace

// The server end as the administration server uses it: every request's token
// is checked before its body is looked at; a good one is answered with
// "reply:" and the body.
class EchoSession : public ServerSessionBase
{
    Q_OBJECT

public:
    EchoSession(Socket* aSocket, const QByteArray& aRawReply)
        : iSocket(aSocket), iHandler(aSocket), iRawReply(aRawReply)
    {
        // One signal may stand for several messages, so read loops over the number available.
        connect(&iHandler, &HTTPConnectionHandler::newMessagesAvailable, this, &EchoSession::read);
        connect(&iHandler, &HTTPConnectionHandler::disconnected, this, &EchoSession::Disconnected);
    }

    QStringList iReceived; // "token|body"

signals:
    void Disconnected();

private slots:
    void read()
    {
        const int count = iHandler.numberOfMessagesAvailable();
        for (int i = 0; i < count; ++i) {
            QByteArray token;
            // The caller owns the taken Buffer; unique_ptr frees it on each path out of the loop
            // body.
            std::unique_ptr<Buffer> body(iHandler.takeFirstMessage(&token));
            if (!body)
                continue;
            if (token != KToken) {
                iHandler.sendUnauthorizedAndClose();
                continue;
            }
            // Only the first 40 body bytes are kept, so the 300000-byte body is recorded as 40
            // letters.
            iReceived << QString::fromLatin1(token + '|' + body->ByteArray().left(40));
            // Written straight to the socket, past the handler's framing, so a test can send a
            // reply header the handler would not build.
            if (!iRawReply.isEmpty())
                iSocket->write(iRawReply);
            else
                iHandler.sendResponse("reply:" + body->ByteArray());
        }
    }

private:
    Socket* iSocket;
    HTTPConnectionHandler iHandler;
    QByteArray iRawReply;
};

class EchoServer : public SocketServerBase
{
    Q_OBJECT

public:
    // Becomes null when the session is destroyed, so tests can look at it after a disconnect.
    QPointer<EchoSession> iLastSession;
    QByteArray iRawReply;

protected:
    ServerSessionBase* createSession(Socket* aSocket) override
    {
        iLastSession = new EchoSession(aSocket, iRawReply);
        return iLastSession;
    }
};

class TestHTTPConnectionHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void pipelinedExchange();
    void serverRefusals_data();
    void serverRefusals();
    void clientRefusesBadReply();

private:
    std::unique_ptr<EchoServer> iServer;
};

void TestHTTPConnectionHandler::initTestCase()
{
    iServer = std::make_unique<EchoServer>();
    QVERIFY(iServer->startLocal());
}

void TestHTTPConnectionHandler::cleanup()
{
    iServer->iRawReply.clear();
}

void TestHTTPConnectionHandler::pipelinedExchange()
{
    HTTPConnectionHandler client(QStringLiteral("127.0.0.1"), quint16(iServer->port()), KToken);
    QSignalSpy connected(&client, &HTTPConnectionHandler::connected);
    QVERIFY(connected.wait(KWait));

    // Sent without waiting; the large one takes several reads on each side.
    const QByteArray large(300000, 'L');
    // Covers a short body, one needing many reads, an empty one and one with a blank line inside,
    // which must not be taken for the end of a header.
    const QList<QByteArray> bodies{"<first/>", large, QByteArray(), "<last>\r\n\r\n</last>"};
    for (const QByteArray& body : bodies)
        QCOMPARE(client.sendRequest(body), qint64(body.size()));

    QList<QByteArray> replies;
    connect(&client, &HTTPConnectionHandler::newMessagesAvailable, this, [&] {
        // Taking until null empties the queue, however many replies one signal covers.
        while (Buffer* reply = client.takeFirstMessage()) {
            replies << reply->ByteArray();
            delete reply;
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), bodies.count(), KWait);
    // Replies carry no identifier, so the pairing with requests rests on order alone.
    for (int i = 0; i < bodies.count(); ++i)
        QCOMPARE(replies.at(i), "reply:" + bodies.at(i));
    QVERIFY(iServer->iLastSession);
    QCOMPARE(iServer->iLastSession->iReceived,
             QStringList({"5e1f0c2a9b|<first/>", "5e1f0c2a9b|" + QString(40, 'L'), "5e1f0c2a9b|",
                          "5e1f0c2a9b|<last>\r\n\r\n</last>"}));
}

void TestHTTPConnectionHandler::serverRefusals_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("status");

    QTest::newRow("no token") << HTTPFramer::requestHeader(4, QByteArray()) + "<a/>" << 401;
    // The good request must not be served after the refusal: the answer is a single 401 and
    // iReceived stays empty.
    QTest::newRow("wrong token, good one pipelined behind it")
        << HTTPFramer::requestHeader(4, "other") + "<a/>" + HTTPFramer::requestHeader(4, KToken) +
               "<b/>"
        << 401;
    QTest::newRow("no Content-Length")
        << QByteArray("POST / HTTP/1.0\r\nAuthorization: Bearer ") + KToken + "\r\n\r\n<a/>" << 400;
    // Declares 2097152 bytes but sends 100000, so the refusal has to come from the declared
    // length, not from counting the body.
    QTest::newRow("body over 1 MiB")
        << HTTPFramer::requestHeader(2 * 1024 * 1024, KToken) + QByteArray(100000, 'b') << 413;
    QTest::newRow("header block over 8 KiB") << QByteArray(20000, 'h') << 400;
}

void TestHTTPConnectionHandler::serverRefusals()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, status);

    // A plain Socket sends the bytes exactly as given, without a client handler framing them.
    Socket raw;
    QSignalSpy encrypted(&raw, &Socket::ReallyConnected);
    QSignalSpy closed(&raw, &QAbstractSocket::disconnected);
    raw.connectToHost(QStringLiteral("127.0.0.1"), quint16(iServer->port()));
    QVERIFY(encrypted.wait(KWait));
    raw.write(sent);

    QByteArray answer;
    connect(&raw, &QIODevice::readyRead, this, [&] { answer += raw.readAll(); });
    QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, KWait);
    // Picks up bytes still buffered when the connection closed; the comparison needs the complete
    // answer.
    answer += raw.readAll();
    QCOMPARE(answer, HTTPFramer::refusalResponse(status));
    QVERIFY(iServer->iLastSession.isNull() || iServer->iLastSession->iReceived.isEmpty());
}

void TestHTTPConnectionHandler::clientRefusesBadReply()
{
    // 70000000 exceeds the 67108864-byte reply limit, so the client must refuse on the header
    // alone; no body follows.
    iServer->iRawReply = "HTTP/1.1 200 OK\r\nContent-Length: 70000000\r\n\r\n";
    HTTPConnectionHandler client(QStringLiteral("127.0.0.1"), quint16(iServer->port()), KToken);
    QSignalSpy connected(&client, &HTTPConnectionHandler::connected);
    QSignalSpy messages(&client, &HTTPConnectionHandler::newMessagesAvailable);
    QSignalSpy disconnected(&client, &HTTPConnectionHandler::disconnected);
    QVERIFY(connected.wait(KWait));
    client.sendRequest("<a/>");

    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() > 0, KWait);
    QCOMPARE(messages.count(), 0);
    QCOMPARE(client.numberOfMessagesAvailable(), 0);
    // After the refusal the connection is gone, and sendRequest reports that with -1 instead of a
    // body size.
    QCOMPARE(client.sendRequest("<b/>"), qint64(-1));
}

QTEST_GUILESS_MAIN(TestHTTPConnectionHandler)
#include "tst_httpconnectionhandler.moc"
