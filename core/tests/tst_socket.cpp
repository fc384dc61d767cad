#include "net/socket.h"
#include "net/sslcertificategenerator.h"
#include "testsupport/testidentity.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Accepts connections and starts TLS on each with whatever identity the
// current test case asks for.
class IdentityServer : public QTcpServer
{
public:
    QString privateKey;
    QString certificate;
    QList<QPointer<Socket>> accepted;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        Socket* socket = new Socket;
        socket->setParent(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        accepted.append(socket);
        socket->StartEncryption(privateKey, certificate);
    }
};

} // namespace

class TestSocket : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void handshake_data();
    void handshake();
    void connects_data();
    void connects();
    void refusedConnectionIsReported();
    void backlogCountsWhatTheKernelHasNotTaken();
    void closeDeliversWhatWasWrittenFirst();
    void peerGoneWhileWritingIsAnError();

private:
    // Connects a client to the server; returns the accepted side once both
    // have finished the handshake, or null.
    Socket* ConnectPair(Socket& client);

    SslCertificateGenerator m_generator{2048};
    IdentityServer m_server;
};

void TestSocket::initTestCase()
{
    m_generator.Generate();
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
}

// Every case starts with the generator's own identity and nothing accepted.
void TestSocket::init()
{
    m_server.privateKey = m_generator.PrivateKey();
    m_server.certificate = m_generator.LocalCertificate();
    m_server.accepted.clear();
}

Socket* TestSocket::ConnectPair(Socket& client)
{
    QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), m_server.serverPort());
    if (!connected.wait(5000))
        return nullptr;
    if (!QTest::qWaitFor(
            [this] { return !m_server.accepted.isEmpty() && m_server.accepted.first()->isEncrypted(); },
            5000))
        return nullptr;
    return m_server.accepted.first();
}

void TestSocket::handshake_data()
{
    QTest::addColumn<long>("notBefore");
    QTest::addColumn<long>("notAfter");
    QTest::addColumn<bool>("plainText");
    QTest::addColumn<bool>("accepted");

    // Offsets in seconds from now; 0/0 means the generator's own certificate.
    QTest::newRow("self-signed certificate of a peer accepted") << 0L << 0L << false << true;
    QTest::newRow("expired certificate refused") << -7200L << -3600L << false << false;
    QTest::newRow("not yet valid certificate refused") << 3600L << 7200L << false << false;
    QTest::newRow("plain text to the TLS port closes") << 0L << 0L << true << false;
}

void TestSocket::handshake()
{
    QFETCH(long, notBefore);
    QFETCH(long, notAfter);
    QFETCH(bool, plainText);
    QFETCH(bool, accepted);

    m_server.privateKey = m_generator.PrivateKey();
    m_server.certificate = (notBefore == 0 && notAfter == 0)
                               ? m_generator.LocalCertificate()
                               : MakeTestCertificate(m_generator.PrivateKey(), notBefore, notAfter);
    QVERIFY(!m_server.certificate.isEmpty());

    if (plainText) {
        QTcpSocket client;
        QSignalSpy closed(&client, &QTcpSocket::disconnected);
        client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write("GET / HTTP/1.0\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(
            closed.count() == 1 || client.state() == QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_server.accepted.size(), 1);
        QVERIFY(m_server.accepted.first().isNull() || !m_server.accepted.first()->isEncrypted());
        return;
    }

    if (!accepted) {
        QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("expired|not yet valid")));
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^Error: Fatal SSL error found")));
    } else {
        QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
    }

    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    QSignalSpy failed(&client, &QAbstractSocket::errorOccurred);
    client.connectToHost(QStringLiteral("127.0.0.1"), m_server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() + failed.count() > 0, 5000);

    if (accepted) {
        QCOMPARE(connected.count(), 1);
        QCOMPARE(failed.count(), 0);
        QVERIFY(client.isEncrypted());
        QCOMPARE(client.mode(), QSslSocket::SslClientMode);

        // Application data flows both ways once the handshake is done.
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_server.accepted.isEmpty() && m_server.accepted.first()->isEncrypted(), 5000);
        Socket* serverSide = m_server.accepted.first();
        QSignalSpy written(&client, &Socket::ActualBytesWritten);
        client.write("ping");
        QTRY_COMPARE_WITH_TIMEOUT(serverSide->bytesAvailable(), qint64(4), 5000);
        QCOMPARE(serverSide->readAll(), QByteArray("ping"));
        QVERIFY(written.count() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesToWrite(), qint64(0), 5000);
        serverSide->write("pong");
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), qint64(4), 5000);
        QCOMPARE(client.readAll(), QByteArray("pong"));
    } else {
        QCOMPARE(connected.count(), 0);
        // One error report for a refused handshake, not a second of our own.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<QAbstractSocket::SocketError>(),
                 QAbstractSocket::SslHandshakeFailedError);
        QVERIFY(!client.isEncrypted());
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(connected.count(), 0);
    }
}

void TestSocket::connects_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("asAddress");
    QTest::newRow("by address") << QStringLiteral("127.0.0.1") << true;
    // The name may stand for ::1 first, where nothing listens: the next
    // address is tried.
    QTest::newRow("by host name") << QStringLiteral("localhost") << false;
}

void TestSocket::connects()
{
    QFETCH(QString, host);
    QFETCH(bool, asAddress);
    QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    if (asAddress)
        client.connectToHost(QHostAddress(host), m_server.serverPort());
    else
        client.connectToHost(host, m_server.serverPort());
    QVERIFY(connected.wait(5000));
    QVERIFY(client.isEncrypted());
    QCOMPARE(client.peerAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(client.peerPort(), m_server.serverPort());
}

void TestSocket::refusedConnectionIsReported()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    Socket client;
    QSignalSpy failed(&client, &QAbstractSocket::errorOccurred);
    QSignalSpy disconnected(&client, &QAbstractSocket::disconnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    // Reported from the event loop, never from inside the call.
    QCOMPARE(failed.count(), 0);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().value<QAbstractSocket::SocketError>(),
             QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(disconnected.count(), 0);
}

void TestSocket::backlogCountsWhatTheKernelHasNotTaken()
{
    // More than the kernel buffers of a loopback link can take.
    const qint64 size = 32 * 1024 * 1024;
    Socket client;
    Socket* sender = ConnectPair(client);
    QVERIFY(sender);

    // A peer that reads nothing: the kernel takes what its buffers hold, but
    // most of the data still waits, and flow control has to see it.
    client.setReadBufferSize(16 * 1024);
    QCOMPARE(sender->write(QByteArray(size, 'x')), size);
    QTest::qWait(300);
    QVERIFY2(sender->bytesToWrite() > size / 2, QByteArray::number(sender->bytesToWrite()));

    // Once the peer reads, the backlog drains to nothing.
    client.setReadBufferSize(0);
    qint64 received = 0;
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll().size()) >= size, 30000);
    QCOMPARE(received, size);
    QTRY_COMPARE_WITH_TIMEOUT(sender->bytesToWrite(), qint64(0), 5000);
}

void TestSocket::closeDeliversWhatWasWrittenFirst()
{
    Socket client;
    Socket* serverSide = ConnectPair(client);
    QVERIFY(serverSide);
    QSignalSpy closed(&client, &QAbstractSocket::disconnected);
    QSignalSpy serverClosed(serverSide, &QAbstractSocket::disconnected);

    const QByteArray last = QByteArray(300 * 1000, 'z') + "bye";
    serverSide->write(last);
    serverSide->disconnectFromHost();
    QByteArray received;
    connect(&client, &QIODevice::readyRead, &client, [&] { received += client.readAll(); });
    QVERIFY(closed.wait(5000));
    received += client.readAll();
    QCOMPARE(received.size(), last.size());
    QVERIFY(received == last);
    QCOMPARE(client.error(), QAbstractSocket::RemoteHostClosedError);
    QTRY_COMPARE_WITH_TIMEOUT(serverClosed.count(), 1, 5000);
}

void TestSocket::peerGoneWhileWritingIsAnError()
{
    Socket client;
    Socket* serverSide = ConnectPair(client);
    QVERIFY(serverSide);
    QSignalSpy failed(serverSide, &QAbstractSocket::errorOccurred);
    QSignalSpy closed(serverSide, &QAbstractSocket::disconnected);

    // The reader has gone before the writer heard of it: the kernel takes the
    // first record, the peer answers it with a reset, and the writer learns
    // of that on the next (with an error, not a signal that ends the process).
    client.abort();
    QTest::qSleep(50);
    serverSide->write(QByteArray(1024 * 1024, 'x'));
    serverSide->flush();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(serverSide->bytesToWrite(), qint64(0));
}

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
