#include "net/handshakepool.h"
#include "net/socket.h"
#include "net/sslcertificategenerator.h"
#include "testsupport/rawtls.h"
#include "testsupport/testidentity.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// CPU time of the calling thread, in milliseconds.
qint64 ThreadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// CPU time this thread (where the sockets live) spends in one second of its
// event loop.
qint64 CpuOfOneSecond()
{
    const qint64 before = ThreadCpuMs();
    QTest::qWait(1000);
    return ThreadCpuMs() - before;
}

// A generous share of a core: an idle socket costs next to nothing, one that
// polls a descriptor it cannot act on costs all of it.
const qint64 KIdleCpuMs = 250;

// Accepts connections and starts TLS on each with whatever identity the
// current test case asks for.
class IdentityServer : public QTcpServer
{
public:
    QString privateKey;
    QString certificate;
    QList<QPointer<Socket>> accepted;
    // Where the accepted sockets run their handshake steps; none: in place.
    HandshakePool* pool = nullptr;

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
        socket->StartEncryption(privateKey, certificate, pool);
    }
};

} // namespace

Q_DECLARE_METATYPE(RawTls::Flood)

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
    void readerHoldsNoMoreThanItsBound();
    void handshakeMessageFloodCostsLittle_data();
    void handshakeMessageFloodCostsLittle();
    void handshakeMessageWindow_data();
    void handshakeMessageWindow();
    void onlyTls13IsSpoken_data();
    void onlyTls13IsSpoken();
    void readReturnsWhilePeerSendsWithoutPause();
    void keyUpdateWhileOutputBacksUpLosesNothing();
    void bothEndsWritingAtOnceBothReceiveAll();
    void halfDoneHandshakeCostsNothing_data();
    void halfDoneHandshakeCostsNothing();
    void handshakeEndedByPeerIsNamed_data();
    void handshakeEndedByPeerIsNamed();
    void closedDuringItsStepOnThePool();
    void dataAfterCloseNotifyIsNotRead();
    void serverOffersOnlyCheapGroups_data();
    void serverOffersOnlyCheapGroups();
    void certificateVerdict_data();
    void certificateVerdict();

private:
    // Connects a client to the server; returns the accepted side once both
    // have finished the handshake, or null.
    Socket* ConnectPair(Socket& client);

    SslCertificateGenerator m_generator{2048};
    // Before the server, so that it outlives every accepted socket.
    HandshakePool m_pool;
    IdentityServer m_server;
};

void TestSocket::initTestCase()
{
    m_generator.Generate();
    // Port 0 lets the system pick a free port; the tests ask serverPort() for it.
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
}

// Every case starts with the generator's own identity and nothing accepted.
void TestSocket::init()
{
    m_server.privateKey = m_generator.PrivateKey();
    m_server.certificate = m_generator.LocalCertificate();
    m_server.accepted.clear();
    m_server.pool = nullptr;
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
    // The L suffixes in the rows below are needed, since QTest checks that each value has exactly
    // its column's type.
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

void TestSocket::readerHoldsNoMoreThanItsBound()
{
    Socket reader;
    Socket* writer = ConnectPair(reader);
    QVERIFY(writer);
    const qint64 size = 64 * 1024 * 1024;
    QCOMPARE(writer->write(QByteArray(size, 'r')), size);
    // The reader never reads: it takes what its default bound holds, TCP
    // holds the writer back, and most of the data waits at the writer's end.
    QTest::qWait(1500);
    QVERIFY2(reader.bytesAvailable() <= 256 * 1024 + 16 * 1024,
             QByteArray::number(reader.bytesAvailable()));
    QVERIFY2(writer->bytesToWrite() > size - 16 * 1024 * 1024,
             QByteArray::number(writer->bytesToWrite()));
}

void TestSocket::handshakeMessageFloodCostsLittle_data()
{
    QTest::addColumn<bool>("serving");
    QTest::addColumn<RawTls::Flood>("kind");
    QTest::newRow("key updates, serving side") << true << RawTls::Flood::KeyUpdates;
    QTest::newRow("key updates, connecting side") << false << RawTls::Flood::KeyUpdates;
    QTest::newRow("session tickets, connecting side") << false << RawTls::Flood::SessionTickets;
}

void TestSocket::handshakeMessageFloodCostsLittle()
{
    QFETCH(bool, serving);
    QFETCH(RawTls::Flood, kind);
    // The peer's window stays small, so what the node answers backs up soon.
    const int KSmallReceiveBuffer = 4096;
    std::atomic<bool> stop{false};
    std::atomic<bool> blocked{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> flooding{false};
    Socket client;
    quint16 port = m_server.serverPort();
    int listener = -1;
    if (!serving) {
        listener = RawTls::Listen(port, KSmallReceiveBuffer);
        QVERIFY(listener >= 0);
    }
    // The peer never reads: after the handshake it sends handshake messages,
    // each costing the node some work (a key derivation and an answer for a
    // key update) and yielding no data, so that no read bound holds them back.
    std::thread peer([&, port] {
        const int fd = serving ? RawTls::ConnectTcp(port, KSmallReceiveBuffer)
                               : RawTls::Accept(listener, 10000);
        RawTls tls(fd, !serving, m_generator.PrivateKey(), m_generator.LocalCertificate());
        if (fd < 0 || !tls.Handshake()) {
            failed = true;
            return;
        }
        flooding = true;
        tls.FloodHandshakeMessages(kind, stop, blocked);
    });
    if (!serving) {
        QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    const bool started = QTest::qWaitFor([&] { return flooding || failed; }, 10000);
    QPointer<Socket> node = serving ? m_server.accepted.value(0).data() : &client;
    const qint64 spent = CpuOfOneSecond();
    const QAbstractSocket::SocketState state = node ? node->state() : QAbstractSocket::UnconnectedState;
    const QString error = node ? node->errorString() : QString();
    stop = true;
    peer.join();
    if (listener >= 0)
        ::close(listener);
    QVERIFY(started && !failed);
    QVERIFY(node);
    // The flood ends the connection at once.
    QCOMPARE(state, QAbstractSocket::UnconnectedState);
    QVERIFY2(error.contains(QLatin1String("handshake messages")), qPrintable(error));
    QVERIFY2(spent < KIdleCpuMs, qPrintable(QStringLiteral("%1 ms of CPU in 1000 ms").arg(spent)));
}

void TestSocket::handshakeMessageWindow_data()
{
    // When each message comes, in ms of a steady clock, and whether the
    // last one is still let through.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<bool>("lastPasses");
    const int most = Socket::HandshakeMessageCount::KMaxPerMinute;
    const QList<qint64> burst(most, 1000);
    QTest::newRow("as many as allowed at once") << burst << true;
    QTest::newRow("one more at once") << (burst + QList<qint64>{1000}) << false;
    QTest::newRow("one more late in the same minute") << (burst + QList<qint64>{60999}) << false;
    QTest::newRow("one more seconds later, same minute") << (burst + QList<qint64>{7001}) << false;
    QTest::newRow("one more in the next minute") << (burst + QList<qint64>{61001}) << true;
    QTest::newRow("a full minute more later")
        << (burst + QList<qint64>(most, 61001) + QList<qint64>{121002}) << true;
}

void TestSocket::handshakeMessageWindow()
{
    QFETCH(QList<qint64>, times);
    QFETCH(bool, lastPasses);
    Socket::HandshakeMessageCount count;
    for (int i = 0; i + 1 < times.size(); ++i)
        QVERIFY2(count.Note(times.at(i)), qPrintable(QStringLiteral("message %1").arg(i)));
    QCOMPARE(count.Note(times.last()), lastPasses);
}

void TestSocket::onlyTls13IsSpoken_data()
{
    QTest::addColumn<bool>("serving");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.3 client accepted") << true << int(TLS1_3_VERSION) << true;
    // TLS 1.2 would let a stranger renegotiate, a handshake the node pays
    // for again and again on one connection.
    QTest::newRow("TLS 1.2 client refused") << true << int(TLS1_2_VERSION) << false;
    QTest::newRow("TLS 1.2 server refused") << false << int(TLS1_2_VERSION) << false;
}

void TestSocket::onlyTls13IsSpoken()
{
    QFETCH(bool, serving);
    QFETCH(int, version);
    QFETCH(bool, accepted);
    std::atomic<int> result{-1};
    std::atomic<bool> release{false};
    quint16 port = m_server.serverPort();
    int listener = -1;
    if (!serving) {
        listener = RawTls::Listen(port);
        QVERIFY(listener >= 0);
    }
    std::thread peer([&, port] {
        const int fd = serving ? RawTls::ConnectTcp(port) : RawTls::Accept(listener, 10000);
        RawTls tls(fd, !serving, m_generator.PrivateKey(), m_generator.LocalCertificate(),
                   nullptr, version);
        result = tls.Handshake() ? 1 : 0;
        // The connection stays until the node's side has been looked at.
        for (int waited = 0; !release && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    if (!serving) {
        if (accepted)
            QTest::ignoreMessage(QtDebugMsg, "Socket::HandleSslError()");
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    const bool answered = QTest::qWaitFor([&] { return result >= 0; }, 10000);
    const bool nodeDone = QTest::qWaitFor(
        [&] {
            Socket* node = serving ? m_server.accepted.value(0).data() : &client;
            return !node || node->isEncrypted() || node->state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    Socket* node = serving ? m_server.accepted.value(0).data() : &client;
    const bool encrypted = node && node->isEncrypted();
    release = true;
    peer.join();
    if (listener >= 0)
        ::close(listener);
    QVERIFY(answered && nodeDone);
    QCOMPARE(result == 1, accepted);
    QCOMPARE(encrypted, accepted);
    if (!serving)
        QCOMPARE(connected.count(), accepted ? 1 : 0);
}

void TestSocket::readReturnsWhilePeerSendsWithoutPause()
{
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> sending{false};
    const quint16 port = m_server.serverPort();
    // Records of one byte each, made faster than the node can take them, so
    // that the kernel always holds more: without a bound on one read, the
    // node would go on reading them for as long as the peer sends.
    std::thread peer([&, port] {
        RawTls tls(RawTls::ConnectTcp(port), false);
        if (!tls.Handshake()) {
            failed = true;
            return;
        }
        sending = true;
        tls.SendTinyRecords(stop);
    });
    const bool started = QTest::qWaitFor([&] { return sending || failed; }, 10000);
    QPointer<Socket> node = m_server.accepted.value(0).data();
    qint64 received = 0;
    QObject scope;
    if (node) {
        connect(node, &QIODevice::readyRead, &scope, [&] { received += node->readAll().size(); });
        // What came before the reader was there.
        received += node->readAll().size();
    }

    // Another session's timer on the same thread.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, &scope, [&] {
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    // Once the flood is under way.
    QTest::qWait(300);
    last = clock.elapsed();
    tick.start();
    QTest::qWait(1500);
    tick.stop();
    const bool stillConnected = node && node->state() == QAbstractSocket::ConnectedState;
    stop = true;
    if (node)
        node->abort();
    peer.join();
    QVERIFY(started && !failed);
    QVERIFY(stillConnected);
    QVERIFY2(received > 100000, qPrintable(QString::number(received)));
    QVERIFY2(longestGap < 100, qPrintable(QStringLiteral("the timer waited %1 ms").arg(longestGap)));
}

void TestSocket::keyUpdateWhileOutputBacksUpLosesNothing()
{
    // A peer that reads nothing for a while, and small kernel buffers on both
    // ends, so that the kernel soon takes no more of what the node writes.
    const int KSmallReceiveBuffer = 4096;
    QByteArray first(117889, Qt::Uninitialized);
    for (int i = 0; i < first.size(); ++i)
        first[i] = char(i % 251);
    const QByteArray second = (first + first).mid(7, 118070);
    const QByteArray all = first + second;

    std::atomic<int> phase{0};
    std::atomic<bool> readNow{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> updated{false};
    std::atomic<bool> failed{false};
    QByteArray received;
    const quint16 port = m_server.serverPort();
    std::thread peer([&, port] {
        RawTls tls(RawTls::ConnectTcp(port, KSmallReceiveBuffer), false);
        if (!tls.Handshake()) {
            failed = true;
            return;
        }
        phase = 1;
        for (int waited = 0; phase < 2 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Two updates that ask the node to answer with one of its own, while
        // the node's output waits behind them.
        updated = tls.RequestKeyUpdate() && tls.RequestKeyUpdate();
        for (int waited = 0; !readNow && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!tls.Read(all.size(), received))
            failed = true;
        phase = 3;
        // The connection stays until the node's side has been looked at.
        for (int waited = 0; !letGo && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Whatever fails below, the peer is let go and waited for.
    const auto release = qScopeGuard([&] {
        phase = qMax(phase.load(), 2);
        readNow = true;
        letGo = true;
        peer.join();
    });
    QVERIFY(QTest::qWaitFor([&] { return phase >= 1 || failed; }, 10000));
    QVERIFY(!failed);
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.accepted.isEmpty() && m_server.accepted.first()->isEncrypted(),
                             5000);
    QPointer<Socket> node = m_server.accepted.first().data();
    QSignalSpy nodeFailed(node.data(), &QAbstractSocket::errorOccurred);
    const int KSmallSendBuffer = 16384;
    QCOMPARE(::setsockopt(int(node->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &KSmallSendBuffer,
                          sizeof KSmallSendBuffer),
             0);

    QCOMPARE(node->write(first), qint64(first.size()));
    QTest::qWait(300);
    QVERIFY2(node->bytesToWrite() > 0, "the kernel took everything at once");
    phase = 2;
    // The node reads both updates while its output is backed up.
    QVERIFY(QTest::qWaitFor([&] { return updated || failed; }, 5000));
    QVERIFY(updated);
    QTest::qWait(300);
    QVERIFY(node);
    QVERIFY2(node->write(second) == second.size(), qPrintable(node->errorString()));
    QTest::qWait(200);
    readNow = true;
    QVERIFY(QTest::qWaitFor([&] { return phase == 3; }, 30000));
    QVERIFY2(!failed, qPrintable(node ? node->errorString() : QStringLiteral("the node is gone")));
    QCOMPARE(received.size(), all.size());
    QVERIFY(received == all);
    QCOMPARE(nodeFailed.count(), 0);
    QVERIFY(node && node->state() == QAbstractSocket::ConnectedState);
}

void TestSocket::bothEndsWritingAtOnceBothReceiveAll()
{
    // Far more than the kernel buffers hold, written by both ends at once:
    // each end must go on reading while its own output waits, or neither
    // ever drains.
    const qint64 size = 16 * 1024 * 1024;
    Socket client;
    Socket* server = ConnectPair(client);
    QVERIFY(server);
    qint64 clientGot = 0;
    qint64 serverGot = 0;
    QObject scope;
    connect(&client, &QIODevice::readyRead, &scope, [&] { clientGot += client.readAll().size(); });
    connect(server, &QIODevice::readyRead, &scope, [&] { serverGot += server->readAll().size(); });
    QCOMPARE(client.write(QByteArray(size, 'c')), size);
    QCOMPARE(server->write(QByteArray(size, 's')), size);
    QTRY_VERIFY_WITH_TIMEOUT(clientGot == size && serverGot == size, 30000);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server->state(), QAbstractSocket::ConnectedState);
}

void TestSocket::halfDoneHandshakeCostsNothing_data()
{
    QTest::addColumn<bool>("serving");
    QTest::addColumn<bool>("pooled");
    QTest::newRow("serving side, the client sent its first flight") << true << false;
    QTest::newRow("serving side on the pool, the client sent its first flight") << true << true;
    QTest::newRow("connecting side, the server never answers") << false << false;
}

void TestSocket::halfDoneHandshakeCostsNothing()
{
    QFETCH(bool, serving);
    QFETCH(bool, pooled);
    if (pooled)
        m_server.pool = &m_pool;
    Socket client;
    std::unique_ptr<RawTls> peer;
    int listener = -1;
    int accepted = -1;
    if (serving) {
        peer = std::make_unique<RawTls>(RawTls::ConnectTcp(m_server.serverPort()), false);
        QVERIFY(peer->SendFirstFlight());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.accepted.isEmpty(), 5000);
    } else {
        quint16 port = 0;
        listener = RawTls::Listen(port);
        QVERIFY(listener >= 0);
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
        QTRY_VERIFY_WITH_TIMEOUT(accepted >= 0 || (accepted = RawTls::Accept(listener, 0)) >= 0, 5000);
    }
    // The node has done its part and waits for the peer's next flight.
    QTest::qWait(300);
    const qint64 spent = CpuOfOneSecond();
    if (serving)
        QVERIFY(!m_server.accepted.first().isNull() && !m_server.accepted.first()->isEncrypted());
    else
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    if (accepted >= 0)
        ::close(accepted);
    if (listener >= 0)
        ::close(listener);
    QVERIFY2(spent < KIdleCpuMs, qPrintable(QStringLiteral("%1 ms of CPU in 1000 ms").arg(spent)));
}

void TestSocket::handshakeEndedByPeerIsNamed_data()
{
    QTest::addColumn<bool>("serving");
    QTest::addColumn<bool>("firstFlight");
    QTest::addColumn<bool>("pooled");
    QTest::newRow("serving side, closed before a byte") << true << false << false;
    QTest::newRow("serving side, closed after its first flight") << true << true << false;
    QTest::newRow("serving side on the pool, closed before a byte") << true << false << true;
    QTest::newRow("serving side on the pool, closed after its first flight")
        << true << true << true;
    QTest::newRow("connecting side, closed at once") << false << false << false;
}

void TestSocket::handshakeEndedByPeerIsNamed()
{
    QFETCH(bool, serving);
    QFETCH(bool, firstFlight);
    QFETCH(bool, pooled);
    if (pooled)
        m_server.pool = &m_pool;
    Socket client;
    QSignalSpy clientFailed(&client, &QAbstractSocket::errorOccurred);
    if (serving) {
        RawTls peer(RawTls::ConnectTcp(m_server.serverPort()), false);
        if (firstFlight)
            QVERIFY(peer.SendFirstFlight());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.accepted.isEmpty(), 5000);
    } else {
        quint16 port = 0;
        const int listener = RawTls::Listen(port);
        QVERIFY(listener >= 0);
        client.connectToHost(QStringLiteral("127.0.0.1"), port);
        int accepted = -1;
        QTRY_VERIFY_WITH_TIMEOUT(accepted >= 0 || (accepted = RawTls::Accept(listener, 0)) >= 0, 5000);
        ::close(accepted);
        ::close(listener);
    }
    Socket* node = serving ? m_server.accepted.first().data() : &client;
    QVERIFY(node);
    QTRY_COMPARE_WITH_TIMEOUT(node->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(node->error(), QAbstractSocket::SslHandshakeFailedError);
    QVERIFY2(node->errorString().contains(QRegularExpression(
                 QStringLiteral("^the peer (closed|reset) the connection during the TLS handshake$"))),
             qPrintable(node->errorString()));
}

void TestSocket::closedDuringItsStepOnThePool()
{
    std::atomic<bool> release{false};
    HandshakePool pool;
    // Every worker busy, so that the socket's step is still to run when the
    // socket goes; each from an address of its own, which runs few at once.
    for (int i = 0; i < QThread::idealThreadCount(); ++i) {
        pool.Run(QHostAddress(quint32(0x7f000100 + i)), [&release] {
            for (int waited = 0; waited < 10000 && !release; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    m_server.pool = &pool;
    RawTls peer(RawTls::ConnectTcp(m_server.serverPort()), false);
    QVERIFY(peer.SendFirstFlight());
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.accepted.isEmpty(), 5000);
    // The client's first flight is read and its step queued.
    QTest::qWait(200);
    delete m_server.accepted.first().data();
    release = true;
    // The step then finds its socket gone and frees the TLS state and the
    // descriptor; the sanitizer sees to the former.
    QVERIFY(peer.WaitClosed(5000));
}

void TestSocket::dataAfterCloseNotifyIsNotRead()
{
    std::atomic<int> sent{-1};
    std::atomic<bool> closedByNode{false};
    const quint16 port = m_server.serverPort();
    // The peer says its last, closes TLS, and then sends more on TCP.
    std::thread peer([&, port] {
        RawTls tls(RawTls::ConnectTcp(port), false);
        sent = tls.Handshake() && tls.Write("last words") && tls.CloseNotify() &&
               tls.WriteRaw(QByteArray(4096, 'x'));
        closedByNode = sent && tls.WaitClosed(5000);
    });
    QByteArray received;
    // Ends the connection below with this case.
    QObject scope;
    const bool accepted = QTest::qWaitFor([this] { return !m_server.accepted.isEmpty(); }, 5000);
    QPointer<Socket> node = accepted ? m_server.accepted.first() : nullptr;
    if (node)
        connect(node, &QIODevice::readyRead, &scope, [&] { received += node->readAll(); });
    const bool closed = QTest::qWaitFor(
        [&] { return node && node->state() == QAbstractSocket::UnconnectedState; }, 5000);
    peer.join();
    QVERIFY(node);
    QCOMPARE(sent.load(), 1);
    QVERIFY(closed);
    QVERIFY(closedByNode);
    QCOMPARE(received, QByteArray("last words"));
    QCOMPARE(node->error(), QAbstractSocket::RemoteHostClosedError);
}

void TestSocket::serverOffersOnlyCheapGroups_data()
{
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("X25519") << QByteArray("X25519") << true;
    QTest::newRow("P-256") << QByteArray("P-256") << true;
    QTest::newRow("P-521 only refused") << QByteArray("P-521") << false;
    QTest::newRow("ffdhe8192 only refused") << QByteArray("ffdhe8192") << false;
}

void TestSocket::serverOffersOnlyCheapGroups()
{
    QFETCH(QByteArray, groups);
    QFETCH(bool, accepted);
    std::atomic<int> result{-1};
    const quint16 port = m_server.serverPort();
    std::thread peer([&, port] {
        RawTls tls(RawTls::ConnectTcp(port), false, QString(), QString(), groups.constData());
        result = tls.Handshake() ? 1 : 0;
    });
    const bool answered = QTest::qWaitFor([&] { return result >= 0; }, 10000);
    peer.join();
    QVERIFY(answered);
    QCOMPARE(result == 1, accepted);
}

void TestSocket::certificateVerdict_data()
{
    QTest::addColumn<int>("verifyResult");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<bool>("passes");
    const int selfSigned = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
    QTest::newRow("verified, no error") << 1 << QList<int>{} << true;
    QTest::newRow("verified, self-signed") << 1 << QList<int>{selfSigned} << true;
    QTest::newRow("verified, expired") << 1 << QList<int>{selfSigned, X509_V_ERR_CERT_HAS_EXPIRED}
                                       << false;
    QTest::newRow("failed, no error recorded") << 0 << QList<int>{} << false;
    QTest::newRow("failed, only X509_V_OK") << 0 << QList<int>{X509_V_OK} << false;
    QTest::newRow("failed, only self-signed") << 0 << QList<int>{selfSigned} << false;
    QTest::newRow("internal error") << -1 << QList<int>{} << false;
}

void TestSocket::certificateVerdict()
{
    QFETCH(int, verifyResult);
    QFETCH(QList<int>, errors);
    QFETCH(bool, passes);
    QCOMPARE(Socket::PeerCertificatePasses(verifyResult, errors), passes);
}

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
