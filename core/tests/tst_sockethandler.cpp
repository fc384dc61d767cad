/*
 * Runs SocketHandler over real loopback TLS connections and checks its framing, its backlog limit
 * and its speed figures. HandlerServer wraps each accepted socket in a HandlerSession, whose
 * handler the tests then query directly. The peer is either a second SocketHandler or a bare
 * Socket from ConnectRaw, which lets a test choose exactly which bytes go out in which write. A
 * frame is two length bytes, high byte first, and then the body. One server lasts for the whole
 * class, so its session list grows from test to test and the newest entry is the one in use.
 */
#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/sockethandler.h"
#include "net/socketserverbase.h"
#include "protocol/filepartresponse.h"
#include "protocol/message.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// The server end of a connection: the production handler over the accepted
// socket, with the socket kept visible so a test can follow its reads.
class HandlerSession : public ServerSessionBase
{
    Q_OBJECT
public:
    // Inside the initializers, socket means the parameter, so the handler and the member get the
    // same pointer.
    explicit HandlerSession(Socket* socket) : socket(socket), handler(new SocketHandler(socket))
    {
        connect(handler, &SocketHandler::Disconnected, this, &HandlerSession::Disconnected);
    }
    // The handler is created without a parent here, so the session has to delete it.
    ~HandlerSession() override { delete handler; }

    Socket* socket;
    SocketHandler* handler;

signals:
    void Disconnected();
};

class HandlerServer : public SocketServerBase
{
public:
    // Entries are added and not removed; one turns null when its session is deleted, so the size
    // counts the sessions ever made.
    QList<QPointer<HandlerSession>> sessions;

protected:
    ServerSessionBase* createSession(Socket* socket) override
    {
        HandlerSession* session = new HandlerSession(socket);
        sessions.append(session);
        return session;
    }
};

// Builds a frame by hand, independently of the handler's own sending code. A body of 5 bytes gets
// 00 05, one of 258 gets 01 02. The body must not exceed 65535 bytes, or the length no longer fits
// its two bytes.
QByteArray Frame(const QByteArray& body)
{
    QByteArray frame;
    frame.append(char(body.size() >> 8)).append(char(body.size() & 0xFF));
    return frame + body;
}

// Gives 3, 10, 17 and so on, repeating after 256 bytes, so lost or shifted bytes show up in a
// comparison unless the shift is a multiple of 256.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

// Empties the queue from the front, so the bodies come out in order of arrival. The caller of
// TakeMessage owns the message, hence the delete; a null result ends the loop.
QList<QByteArray> TakeAll(SocketHandler* handler)
{
    QList<QByteArray> bodies;
    while (Message* message = handler->TakeMessage(0)) {
        // A reader starts at the message's current position, so a wrong one is turned into a
        // marker text that makes the caller's comparison fail.
        if (message->ReadWritePosition() != 0)
            bodies << QByteArray("<not positioned at 0>");
        else
            bodies << message->ByteArray();
        delete message;
    }
    return bodies;
}

} // namespace

class TestSocketHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void exchangeFramedMessages();
    void framesAcrossReads_data();
    void framesAcrossReads();
    void flowControl_data();
    void flowControl();
    void speedOverEachPeriod();

private:
    // Connects a raw TLS socket to the server and returns the server's session.
    HandlerSession* ConnectRaw(Socket& client);

    HandlerServer* m_server = nullptr;
};

void TestSocketHandler::initTestCase()
{
    m_server = new HandlerServer;
    QVERIFY(m_server->startLocal());
}

void TestSocketHandler::cleanupTestCase()
{
    delete m_server;
}

// Returns null when a step times out, so callers must check the result before using it. The
// client's connected signal does not show that the server has made its session yet, which is why
// the list is waited for separately.
HandlerSession* TestSocketHandler::ConnectRaw(Socket& client)
{
    // Earlier tests leave their entries in the list, so only growth beyond this count marks the
    // new session.
    const int before = m_server->sessions.size();
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
    if (!connected.wait(5000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return m_server->sessions.size() > before; }, 5000))
        return nullptr;
    // Let the handshake's last bytes leave, so backlogs start at zero.
    if (!QTest::qWaitFor([&] { return client.bytesToWrite() == 0; }, 5000))
        return nullptr;
    return m_server->sessions.last();
}

void TestSocketHandler::exchangeFramedMessages()
{
    // The constructor starts connecting, but its outcome arrives through the event loop, so spies
    // attached right after it miss nothing.
    SocketHandler client(QStringLiteral("127.0.0.1"), m_server->port());
    QSignalSpy connected(&client, &SocketHandler::Connected);
    QSignalSpy ready(&client, &SocketHandler::readyToSendMoreData);
    QSignalSpy clientGotMessages(&client, &SocketHandler::newMessagesAvailable);
    QSignalSpy clientClosed(&client, &SocketHandler::Disconnected);
    QVERIFY(connected.wait(5000));
    // The handshake's own write completions may wake the sender too.
    QVERIFY(ready.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->sessions.isEmpty() && m_server->sessions.last(), 5000);
    // Guarded, so the end of the test can see that the server has deleted the session.
    QPointer<HandlerSession> session = m_server->sessions.last();
    QVERIFY(session->socket->isEncrypted());
    QCOMPARE(session->handler->PeerAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(client.PeerAddress(), QStringLiteral("127.0.0.1"));

    // Bodies that no frame can carry are refused whole; the stream stays sound.
    Message empty;
    Message tooLong;
    // One byte more than the two length bytes can express; 65535, used below, is the largest that
    // fits.
    tooLong.AppendRaw(Pattern(65536));
    Message first;
    first.AppendUInt16(10);
    first.AppendString(QStringLiteral("hello"));
    Message largest;
    largest.AppendRaw(Pattern(65535));
    QVERIFY(!client.SendMessage(empty));
    QVERIFY(!client.SendMessage(tooLong));
    QVERIFY(client.SendMessage(first));
    QVERIFY(client.SendMessage(largest));
    // A file part built inside its frame arrives as the body its message has.
    QByteArray noBody(FilePartResponse::KFrameRoom, '\0');
    QVERIFY(!client.SendFrame(noBody));
    QByteArray part = FilePartResponse::FramedBody(3);
    // The data goes straight into its place in the finished buffer; the 3 passed to FramedBody has
    // to match the number of bytes copied.
    std::memcpy(part.data() + FilePartResponse::KFramedDataOffset, "abc", 3);
    QVERIFY(client.SendFrame(part));
    const std::unique_ptr<Message> partMessage(FilePartResponse(QByteArray("abc")).ToMessage());

    SocketHandler* server = session->handler;
    // Three of the five messages and frames above that were accepted; the refused ones must leave
    // no bytes in the stream, or the frames after them would be misread.
    QTRY_COMPARE_WITH_TIMEOUT(server->NrMessagesAvailable(), 3, 5000);
    // With three queued, the valid indexes are 0 to 2. An index outside them gives null and
    // removes nothing.
    QVERIFY(server->TakeMessage(-1) == nullptr);
    QVERIFY(server->TakeMessage(3) == nullptr);
    QCOMPARE(server->NrMessagesAvailable(), 3);
    QCOMPARE(TakeAll(server), (QList<QByteArray>{first.ByteArray(), largest.ByteArray(), partMessage->ByteArray()}));

    Message reply;
    reply.AppendRaw(QByteArray("reply"));
    QVERIFY(server->SendMessage(reply));
    QVERIFY(clientGotMessages.wait(5000));
    QCOMPARE(TakeAll(&client), QList<QByteArray>{QByteArray("reply")});

    // A graceful close from one end reaches the other.
    server->Disconnect();
    QVERIFY(clientClosed.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(session.isNull(), 5000);
}

void TestSocketHandler::framesAcrossReads_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    // Running totals, one for each chunk, not the number that the chunk itself adds.
    QTest::addColumn<QList<int>>("queuedAfterChunk");
    QTest::addColumn<QList<QByteArray>>("bodies");
    // Counts announcements, not messages: three frames in one read are announced once.
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<bool>("closes");

    const QByteArray hello = Frame("hello");
    QList<QByteArray> bytes;
    // Seven chunks of one byte, two for the length and five for the body, so the message is
    // complete only at the last.
    for (char c : hello)
        bytes << QByteArray(1, c);
    const QByteArray second = Frame("second");

    QTest::newRow("whole frame in one read")
        << QList<QByteArray>{hello} << QList<int>{1} << QList<QByteArray>{"hello"} << 1 << false;
    QTest::newRow("frame split into single bytes")
        << bytes << QList<int>{0, 0, 0, 0, 0, 0, 1} << QList<QByteArray>{"hello"} << 1 << false;
    // The first chunk has 8 bytes: all 7 of the first frame and the high length byte of the
    // second. The handler has to keep that single byte until the rest arrives.
    QTest::newRow("read ends after the first length byte")
        << QList<QByteArray>{hello + second.left(1), second.mid(1)} << QList<int>{1, 2}
        << QList<QByteArray>{"hello", "second"} << 2 << false;
    QTest::newRow("several frames in one read")
        << QList<QByteArray>{Frame("a") + Frame("bb") + Frame("ccc")} << QList<int>{3}
        << QList<QByteArray>{"a", "bb", "ccc"} << 1 << false;
    // The empty frame comes first, yet the one behind it in the same read is still delivered
    // before the connection closes.
    QTest::newRow("zero length frame is dropped and closes gracefully")
        << QList<QByteArray>{QByteArray(2, '\0') + Frame("ok")} << QList<int>{1}
        << QList<QByteArray>{"ok"} << 1 << true;
    // Larger than one TLS record, so it arrives in several reads.
    QTest::newRow("largest body travels with length FF FF")
        << QList<QByteArray>{QByteArray("\xFF\xFF", 2) + Pattern(65535)} << QList<int>{1}
        << QList<QByteArray>{Pattern(65535)} << 1 << false;
}

void TestSocketHandler::framesAcrossReads()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, queuedAfterChunk);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(int, signalCount);
    QFETCH(bool, closes);

    Socket client;
    QSignalSpy clientClosed(&client, &QAbstractSocket::disconnected);
    HandlerSession* session = ConnectRaw(client);
    QVERIFY(session);
    SocketHandler* handler = session->handler;
    // Bodies are taken as they are announced, as a session does: a zero-length
    // frame makes the server drop the session, and its handler with it.
    int announced = 0;
    QList<QByteArray> received;
    connect(handler, &SocketHandler::newMessagesAvailable, this, [&] {
        ++announced;
        received += TakeAll(handler);
    });
    // Connected after the handler, so each report comes after the handler's read.
    QSignalSpy reads(session->socket, &QIODevice::readyRead);
    // Set before the first write, since the message is logged while the chunk is being handled.
    if (closes)
        QTest::ignoreMessage(QtDebugMsg, "Error: Got a message of zero size!");

    for (int i = 0; i < chunks.size(); ++i) {
        // Needed for chunks that complete no frame: their expected total is unchanged and would
        // match at once, before the bytes had even arrived.
        const int readsBefore = reads.count();
        client.write(chunks.at(i));
        // Each chunk is waited for before the next, so chunks never merge.
        QTRY_VERIFY_WITH_TIMEOUT(reads.count() > readsBefore, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), queuedAfterChunk.at(i), 5000);
    }
    QCOMPARE(announced, signalCount);
    QCOMPARE(received, bodies);

    // The bad frame has to close the connection at the client's end too; in the other rows it must
    // still be open.
    if (closes)
        QTRY_COMPARE_WITH_TIMEOUT(clientClosed.count(), 1, 5000);
    else
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

void TestSocketHandler::flowControl_data()
{
    // With 34460 the total is 65537 + 34462 = 99999; one byte more in the body reaches 100000,
    // where SendMessage starts to return false.
    QTest::addColumn<int>("secondBody");
    QTest::addColumn<bool>("mayGoOn");

    // Backlog after both sends: 2 + 65535 + 2 + secondBody bytes.
    QTest::newRow("backlog of exactly 99999 bytes may go on") << 34460 << true;
    QTest::newRow("backlog of 100000 bytes must wait") << 34461 << false;
}

void TestSocketHandler::flowControl()
{
    QFETCH(int, secondBody);
    QFETCH(bool, mayGoOn);

    Socket* socket = new Socket;
    HandlerSession* session = ConnectRaw(*socket);
    // QVERIFY returns from the test when it fails, so the socket has to be deleted before it.
    if (!session)
        delete socket;
    QVERIFY(session);
    SocketHandler client(socket);
    QSignalSpy ready(&client, &SocketHandler::readyToSendMoreData);

    Message first;
    first.AppendRaw(Pattern(65535));
    Message second;
    second.AppendRaw(Pattern(secondBody));
    QVERIFY(client.SendMessage(first));
    // False here does not mean refused: the second message is queued in both rows and arrives
    // below. It tells the sender to pause, unlike the false for an empty or oversized body, which
    // is not sent at all.
    QCOMPARE(client.SendMessage(second), mayGoOn);
    // No event loop has run since the first send, so nothing has left and the sum is exact.
    QCOMPARE(socket->bytesToWrite(), qint64(65537 + 2 + secondBody));
    // Nothing wakes the sender until a write completion finds room.
    QCOMPARE(ready.count(), 0);
    QVERIFY(ready.wait(5000));
    QVERIFY(socket->bytesToWrite() <= SocketHandler::KMaxPendingBytes);

    QTRY_COMPARE_WITH_TIMEOUT(session->handler->NrMessagesAvailable(), 2, 5000);
    // Both bodies arrive whole and in order, including the one whose send returned false.
    QCOMPARE(TakeAll(session->handler), (QList<QByteArray>{first.ByteArray(), second.ByteArray()}));
}

void TestSocketHandler::speedOverEachPeriod()
{
    Socket* socket = new Socket;
    HandlerSession* session = ConnectRaw(*socket);
    if (!session)
        delete socket;
    QVERIFY(session);
    SocketHandler client(socket);
    // Both figures start at zero, although the handshake has already passed over this socket.
    QCOMPARE(client.SendSpeed(), 0);
    QCOMPARE(client.ReceiveSpeed(), 0);

    Message block;
    block.AppendRaw(Pattern(50000));
    // 50002 bytes with the length, well under the limit, so the send reports that more may follow.
    QVERIFY(client.SendMessage(block));
    // Encrypted bytes are counted on the sending side, plaintext on the receiving one.
    QTRY_VERIFY_WITH_TIMEOUT(client.SendSpeed() > 0, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(session->handler->ReceiveSpeed() > 0, 3000);
    // Each figure falls back to zero after a quiet period, so the first could have expired while
    // the second was awaited; this checks that both were up together.
    QVERIFY(client.SendSpeed() > 0 && session->handler->ReceiveSpeed() > 0);

    // A period without traffic brings both figures back to zero.
    QTRY_VERIFY_WITH_TIMEOUT(client.SendSpeed() == 0 && session->handler->ReceiveSpeed() == 0,
                             3000);
    // The server sent this client no messages, so its receiving figure has nothing to show.
    QCOMPARE(client.ReceiveSpeed(), 0);
}

// The classes with Q_OBJECT are defined in this source file, so the moc output has to be included
// after them.
QTEST_GUILESS_MAIN(TestSocketHandler)
#include "tst_sockethandler.moc"
