#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/socketserverbase.h"
#include "testsupport/rawclienthello.h"
#include "testsupport/rawconnect.h"
#include "testsupport/rawtls.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs this executable as a server whose process has only a few descriptors left.
const char KAcceptChildSwitch[] = "--accept-child";

class TestSession : public ServerSessionBase
{
    Q_OBJECT
public:
    explicit TestSession(Socket* socket) : m_socket(socket)
    {
        connect(socket, &QAbstractSocket::disconnected, this, &TestSession::Disconnected);
    }
    ~TestSession() override
    {
        disconnect(m_socket, nullptr, this, nullptr);
        delete m_socket;
    }
    Socket* socket() const { return m_socket; }
    void admit() { emit Admitted(); }

signals:
    void Disconnected();

private:
    Socket* m_socket;
};

class TestServer : public SocketServerBase
{
public:
    bool acceptAddresses = true;
    QList<QHostAddress> askedAbout;
    // One entry per call: "+" for added, "-" for removed, in call order.
    QStringList events;
    QList<QPointer<TestSession>> sessions;

protected:
    ServerSessionBase* createSession(Socket* socket) override
    {
        TestSession* session = new TestSession(socket);
        sessions.append(session);
        return session;
    }
    void sessionAdded(ServerSessionBase* session) override
    {
        events << QStringLiteral("+") + Name(session);
    }
    void sessionRemoved(ServerSessionBase* session) override
    {
        events << QStringLiteral("-") + Name(session);
    }
    bool authenticateConnection(const QHostAddress& address) override
    {
        askedAbout << address;
        return acceptAddresses;
    }

private:
    QString Name(ServerSessionBase* session) const
    {
        for (int i = 0; i < sessions.size(); ++i)
            if (sessions.at(i) == session)
                return QString::number(i);
        return QStringLiteral("?");
    }
};

} // namespace

class TestSocketServerBase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void startLocalListensOnLoopback();
    void startOnBusyPortFails();
    void sessionLifecycle();
    void refusedAddressGetsNoHandshake();
    void failedHandshakeLeavesNoPendingSocket();
    void destroyingServerClosesSessions();
    void connectionsNotAdmittedInTimeAreClosed_data();
    void connectionsNotAdmittedInTimeAreClosed();
    void admittedSessionOutlivesTheLimit();
    void acceptPausesWhileOutOfDescriptors();
    void resetsBeforeAdoptionLeaveNoDescriptor();
    void stalledHandshakesKeepNobodyOut();
    void crowdOfPendingStillAdmitsNewcomer();
    void handshakeThatGoesOnOutlivesASilentCrowd();
    void oversizedClientHelloRefusedBeforeKeyWork_data();
    void oversizedClientHelloRefusedBeforeKeyWork();
    void floodOfConnectionLinesIsSummedUp();
    void halfHandshakesHoldNoReadAhead();

private:
    TestServer* m_server = nullptr;
};

void TestSocketServerBase::initTestCase()
{
    m_server = new TestServer;
    QCOMPARE(m_server->port(), -1);
    QVERIFY(m_server->startLocal());
}

void TestSocketServerBase::cleanupTestCase()
{
    delete m_server;
}

void TestSocketServerBase::init()
{
    m_server->acceptAddresses = true;
    m_server->askedAbout.clear();
    m_server->events.clear();
    m_server->sessions.clear();
}

void TestSocketServerBase::startLocalListensOnLoopback()
{
    QVERIFY(m_server->port() > 0);
    QCOMPARE(m_server->port(), int(m_server->serverPort()));
    QCOMPARE(m_server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestSocketServerBase::startOnBusyPortFails()
{
    // Hold a port on all IPv4 addresses so the server's listen must fail.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    const int busy = holder.serverPort();

    TestServer second;
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(
            QStringLiteral("^Failed to start server, port\\s+%1\\s+busy\\?$").arg(busy)));
    QVERIFY(!second.start(busy));
    QCOMPARE(second.port(), busy);
    QVERIFY(!second.isListening());

    holder.close();
    QVERIFY(second.start(busy));
    QCOMPARE(second.serverAddress(), QHostAddress(QHostAddress::AnyIPv4));
}

void TestSocketServerBase::sessionLifecycle()
{
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->events, QStringList{QStringLiteral("+0")}, 5000);
    QCOMPARE(m_server->askedAbout, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});

    QPointer<TestSession> session = m_server->sessions.first();
    QVERIFY(session->socket()->isEncrypted());
    client.write("hello");
    QTRY_COMPARE_WITH_TIMEOUT(session->socket()->bytesAvailable(), qint64(5), 5000);
    QCOMPARE(session->socket()->readAll(), QByteArray("hello"));

    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Server\\[\\s*%1\\s*\\] has\\s+0\\s+active "
                                                      "sessions and\\s+0\\s+pending connections$")
                                           .arg(m_server->port())));
    client.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(session.isNull(), 5000);
    QCOMPARE(m_server->events, (QStringList{QStringLiteral("+0"), QStringLiteral("-0")}));
}

void TestSocketServerBase::refusedAddressGetsNoHandshake()
{
    m_server->acceptAddresses = false;
    QTcpSocket client;
    QSignalSpy closed(&client, &QTcpSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, quint16(m_server->port()));
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(closed.wait(5000));
    QCOMPARE(client.readAll(), QByteArray());
    QCOMPARE(m_server->askedAbout.size(), 1);
    QVERIFY(m_server->events.isEmpty());
}

void TestSocketServerBase::failedHandshakeLeavesNoPendingSocket()
{
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(QStringLiteral("^SocketServer\\[\\s*%1\\s*\\]::HandleSocketError\\(\\)")
                               .arg(m_server->port())));
    QTcpSocket garbage;
    QSignalSpy closed(&garbage, &QTcpSocket::disconnected);
    garbage.connectToHost(QHostAddress::LocalHost, quint16(m_server->port()));
    QVERIFY(garbage.waitForConnected(5000));
    garbage.write(QByteArray(64, 'x'));
    QVERIFY(closed.wait(5000));

    // A later session's count line shows the failed socket is gone.
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->events.size(), 1, 5000);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral(
                             "has\\s+0\\s+active sessions and\\s+0\\s+pending connections$")));
    client.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->events.size(), 2, 5000);
    QCOMPARE(m_server->events, (QStringList{QStringLiteral("+0"), QStringLiteral("-0")}));
}

void TestSocketServerBase::destroyingServerClosesSessions()
{
    TestServer* server = new TestServer;
    QVERIFY(server->startLocal());
    Socket first;
    Socket second;
    QSignalSpy firstClosed(&first, &QAbstractSocket::disconnected);
    QSignalSpy secondClosed(&second, &QAbstractSocket::disconnected);
    first.connectToHost(QStringLiteral("127.0.0.1"), quint16(server->port()));
    second.connectToHost(QStringLiteral("127.0.0.1"), quint16(server->port()));
    QTRY_COMPARE_WITH_TIMEOUT(server->sessions.size(), 2, 5000);
    const QList<QPointer<TestSession>> sessions = server->sessions;

    delete server;
    QVERIFY(sessions.at(0).isNull());
    QVERIFY(sessions.at(1).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(firstClosed.count() == 1 && secondClosed.count() == 1, 5000);
}

void TestSocketServerBase::connectionsNotAdmittedInTimeAreClosed_data()
{
    QTest::addColumn<bool>("handshake");
    QTest::newRow("TCP only, not a byte sent") << false;
    QTest::newRow("handshake done, never admitted") << true;
}

void TestSocketServerBase::connectionsNotAdmittedInTimeAreClosed()
{
    QFETCH(bool, handshake);
    TestServer server;
    server.setAdmissionTimeLimit(300);
    QVERIFY(server.startLocal());
    Socket client;
    QTcpSocket plainClient;
    QSignalSpy closed(handshake ? static_cast<QAbstractSocket*>(&client) : &plainClient,
                      &QAbstractSocket::disconnected);
    if (handshake) {
        QSignalSpy connected(&client, &Socket::ReallyConnected);
        client.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        QVERIFY(connected.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(server.sessions.size(), 1, 5000);
    } else {
        plainClient.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(plainClient.waitForConnected(5000));
    }
    QVERIFY(closed.wait(5000));
    if (handshake) {
        QTRY_VERIFY_WITH_TIMEOUT(server.sessions.first().isNull(), 5000);
        QCOMPARE(server.events, (QStringList{QStringLiteral("+0"), QStringLiteral("-0")}));
    }
}

void TestSocketServerBase::admittedSessionOutlivesTheLimit()
{
    TestServer server;
    server.setAdmissionTimeLimit(300);
    QVERIFY(server.startLocal());
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    QSignalSpy closed(&client, &QAbstractSocket::disconnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions.size(), 1, 5000);
    server.sessions.first()->admit();
    QVERIFY(!closed.wait(1000));
    QVERIFY(!server.sessions.first().isNull());
}

namespace {

int RunAcceptChild(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TestServer server;
    server.setAcceptPause(300);
    if (!server.startLocal())
        return 1;
    // One connection that fails its handshake first, so that every path the
    // server takes later has run once while descriptors were plenty.
    {
        QTcpSocket warmUp;
        warmUp.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        warmUp.waitForConnected(5000);
        QTest::qWait(100);
        warmUp.abort();
        QTest::qWait(100);
    }
    // Room for a few accepted connections, no more.
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size() + 4);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
    return app.exec();
}

// User and system CPU time of a process, in milliseconds.
qint64 CpuMilliseconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

} // namespace

void TestSocketServerBase::acceptPausesWhileOutOfDescriptors()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(KAcceptChildSwitch)});
    QVERIFY(child.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
    const QByteArray line = child.readLine().trimmed();
    QVERIFY2(line.startsWith("port "), line.constData());
    const quint16 port = quint16(line.mid(5).toUInt());

    // More silent connections than the child has descriptors for.
    QList<QTcpSocket*> flood;
    for (int i = 0; i < 12; ++i) {
        flood << new QTcpSocket;
        flood.last()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(flood.last()->waitForConnected(5000));
    }
    QTest::qWait(300);
    const qint64 before = CpuMilliseconds(child.processId());
    QTest::qWait(1500);
    const qint64 spent = CpuMilliseconds(child.processId()) - before;
    // Retrying the accept at once would take the whole core.
    QVERIFY2(spent < 500, qPrintable(QStringLiteral("%1 ms of CPU in 1500 ms").arg(spent)));
    // Said once, not at every retry.
    QString log = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(log.count(QStringLiteral("cannot accept a connection")), 1);

    // Descriptors come free; the listener goes on by itself.
    qDeleteAll(flood);
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(connected.wait(10000));

    child.kill();
    QVERIFY(child.waitForFinished(5000));
    log += QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY(log.contains(QStringLiteral("accepting connections again")));
}

namespace {

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A connection to 127.0.0.1 that ends with a reset (linger 0) before the
// server has run, so it is still waiting to be accepted.
bool ConnectAndReset(quint16 port)
{
    const int fd = RawTls::ConnectTcp(port);
    if (fd < 0)
        return false;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return true;
}

} // namespace

void TestSocketServerBase::resetsBeforeAdoptionLeaveNoDescriptor()
{
    const int before = OpenDescriptors();
    // Two debug lines per connection would drown everything else.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    bool settled = true;
    // In batches below the listen backlog, each accepted only once all of it
    // has reset.
    for (int batch = 0; batch < 50 && settled; ++batch) {
        for (int i = 0; i < 40; ++i)
            QVERIFY(ConnectAndReset(quint16(m_server->port())));
        // The server accepts the batch as soon as its event loop runs.
        QTest::qWait(20);
        settled = QTest::qWaitFor([&] { return OpenDescriptors() <= before; }, 5000);
    }
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(settled, qPrintable(QStringLiteral("%1 descriptors open, %2 before")
                                     .arg(OpenDescriptors())
                                     .arg(before)));

    // Still accepting.
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->sessions.size(), 1, 5000);
}

void TestSocketServerBase::stalledHandshakesKeepNobodyOut()
{
    TestServer server;
    QVERIFY(server.startLocal());
    // Connections from this very address that stop half way, after their
    // first flight or before it, wait for their peer and hold no place...
    std::vector<std::unique_ptr<RawTls>> holders;
    for (int i = 0; i < 40; ++i) {
        holders.push_back(std::make_unique<RawTls>(RawTls::ConnectTcp(quint16(server.port())), false));
        if (i % 2 == 0)
            QVERIFY(holders.back()->SendFirstFlight());
    }
    QTest::qWait(200);
    // ...so a newcomer from the same address gets in at once.
    Socket client;
    QSignalSpy connected(&client, &Socket::ReallyConnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    QVERIFY(connected.wait(3000));
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions.size(), 1, 3000);
}

namespace {

// A TCP connection to 127.0.0.1 from the loopback address 127.0.1.<aHost>, or -1.
int ConnectFrom(int aHost, quint16 aPort)
{
    return RawConnectFrom(0x7f000100u + quint32(aHost), aPort);
}

// Whether something came in, waiting at most aMs while the server (on this
// thread) runs.
bool Readable(int aFd, int aMs)
{
    const auto ready = [aFd] {
        pollfd wanted{aFd, POLLIN, 0};
        return ::poll(&wanted, 1, 0) > 0;
    };
    return ready() || (aMs > 0 && QTest::qWaitFor(ready, aMs));
}

// Whether the server has closed the connection, waiting at most aMs.
bool ClosedByServer(int aFd, int aMs)
{
    char byte;
    return Readable(aFd, aMs) && ::recv(aFd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct Descriptors {
    std::vector<int> fds;
    ~Descriptors()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

void TestSocketServerBase::crowdOfPendingStillAdmitsNewcomer()
{
    const int perAddress = 6;
    const int addresses = 4;
    TestServer server;
    server.setPendingLimits(perAddress, perAddress * addresses);
    // Long enough that no connection expires before the checks of room.
    server.setAdmissionTimeLimit(6000);
    QVERIFY(server.startLocal());
    const quint16 port = quint16(server.port());
    // Silent connections from four addresses fill the room, one by one.
    Descriptors crowd;
    for (int address = 1; address <= addresses; ++address) {
        for (int i = 0; i < perAddress; ++i) {
            crowd.fds.push_back(ConnectFrom(address, port));
            QVERIFY(crowd.fds.back() >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(server.pendingCount(), int(crowd.fds.size()), 5000);
        }
    }

    // A newcomer from another address gets in; the oldest connection of the
    // crowd (all hold as many, the first came first) made room for it.
    Socket newcomer;
    QSignalSpy connected(&newcomer, &Socket::ReallyConnected);
    newcomer.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions.size(), 1, 5000);
    QVERIFY(ClosedByServer(crowd.fds.at(0), 1500));
    for (size_t i = 1; i < crowd.fds.size(); ++i)
        QVERIFY2(!ClosedByServer(crowd.fds.at(i), 0), qPrintable(QString::number(i)));

    // One more from an address at its own limit takes that address's oldest,
    // not the oldest of the other addresses that hold as many.
    const size_t fourthsOldest = 3 * perAddress;
    crowd.fds.push_back(ConnectFrom(4, port));
    QVERIFY(crowd.fds.back() >= 0);
    QVERIFY(ClosedByServer(crowd.fds.at(fourthsOldest), 1500));
    QVERIFY(!ClosedByServer(crowd.fds.at(perAddress), 0));
    QVERIFY(!ClosedByServer(crowd.fds.at(fourthsOldest + 1), 0));
    QVERIFY(!server.sessions.first().isNull());
    QCOMPARE(server.pendingCount(), perAddress * addresses);

    // Then the whole crowd, and the newcomer that never logged in, expire.
    QTRY_COMPARE_WITH_TIMEOUT(server.pendingCount(), 0, 10000);
    for (size_t i = 1; i < crowd.fds.size(); ++i)
        QVERIFY2(ClosedByServer(crowd.fds.at(i), 2000), qPrintable(QString::number(i)));
}

void TestSocketServerBase::handshakeThatGoesOnOutlivesASilentCrowd()
{
    const int room = 5;
    TestServer server;
    server.setPendingLimits(room, room);
    server.setAdmissionTimeLimit(6000);
    QVERIFY(server.startLocal());
    const quint16 port = quint16(server.port());
    // A newcomer whose first bytes come late is accepted first, then
    // strangers from other addresses that never send a byte fill the room.
    const int fd = ConnectFrom(9, port);
    QVERIFY(fd >= 0);
    RawTls newcomer(fd, false);
    QTRY_COMPARE_WITH_TIMEOUT(server.pendingCount(), 1, 5000);
    Descriptors crowd;
    for (int address = 1; address < room; ++address) {
        crowd.fds.push_back(ConnectFrom(address, port));
        QVERIFY(crowd.fds.back() >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.pendingCount(), address + 1, 5000);
    }
    // Its hello is answered, and more strangers come, each taking the room
    // of the one that has waited longest without a sign of life.
    QVERIFY(newcomer.SendFirstFlight());
    QVERIFY(Readable(fd, 5000));
    for (int address = room; address < 2 * room - 1; ++address) {
        crowd.fds.push_back(ConnectFrom(address, port));
        QVERIFY(crowd.fds.back() >= 0);
        QVERIFY2(ClosedByServer(crowd.fds.at(size_t(address - room)), 2000),
                 qPrintable(QString::number(address)));
    }
    // So the newcomer, still there, gets in (its end of the handshake blocks
    // while the server, on this thread, must answer).
    std::atomic<int> shaken{-1};
    std::thread client([&] { shaken = newcomer.Handshake() ? 1 : 0; });
    const bool ended = QTest::qWaitFor([&] { return shaken >= 0; }, 10000);
    client.join();
    QVERIFY(ended);
    QCOMPARE(shaken.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions.size(), 1, 5000);
    QVERIFY(!server.sessions.first().isNull());
}

void TestSocketServerBase::oversizedClientHelloRefusedBeforeKeyWork_data()
{
    // The hello's size beyond its padding is 68 bytes.
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("answered");
    QTest::newRow("a real client's size") << 200 << true;
    QTest::newRow("just under 16 KiB") << 16000 << true;
    QTest::newRow("just over 16 KiB") << 16400 << false;
    QTest::newRow("four records") << 60000 << false;
}

void TestSocketServerBase::oversizedClientHelloRefusedBeforeKeyWork()
{
    QFETCH(int, padding);
    QFETCH(bool, answered);
    Descriptors client;
    client.fds.push_back(RawTls::ConnectTcp(quint16(m_server->port())));
    const int fd = client.fds.back();
    QVERIFY(fd >= 0);
    const QByteArray hello = RawClientHelloRecords(padding);
    QCOMPARE(::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL),
             ssize_t(hello.size()));
    // A server hello (a handshake record) comes only after the server made
    // its key share and signed; a refusal is an alert or a closed connection.
    QVERIFY(Readable(fd, 5000));
    char type = 0;
    const ssize_t got = ::recv(fd, &type, 1, 0);
    QCOMPARE(got == 1 && type == 0x16, answered);
    if (!answered)
        QVERIFY(ClosedByServer(fd, 5000) || type == 0x15);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->pendingCount(), answered ? 1 : 0, 5000);
}

namespace {

QtMessageHandler g_previousHandler = nullptr;
QStringList* g_captured = nullptr;

void Capture(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    if (g_captured)
        g_captured->append(aMessage);
    g_previousHandler(aType, aContext, aMessage);
}

} // namespace

void TestSocketServerBase::floodOfConnectionLinesIsSummedUp()
{
    TestServer server;
    QVERIFY(server.startLocal());
    QStringList lines;
    g_captured = &lines;
    g_previousHandler = qInstallMessageHandler(Capture);
    const int flood = 60;
    for (int i = 0; i < flood; ++i) {
        QTcpSocket garbage;
        garbage.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(garbage.waitForConnected(5000));
        garbage.write(QByteArray(64, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(garbage.state(), QAbstractSocket::UnconnectedState, 5000);
    }
    const QRegularExpression summed(QStringLiteral("(\\d+) failed their handshake"));
    const auto total = [&] {
        int full = 0;
        int counted = 0;
        for (const QString& line : std::as_const(lines)) {
            if (!line.contains(QString::number(server.port())))
                continue;
            if (line.contains(QLatin1String("HandleSocketError")))
                ++full;
            const QRegularExpressionMatch match = summed.match(line);
            if (match.hasMatch())
                counted += match.captured(1).toInt();
        }
        return QPair<int, int>(full, counted);
    };
    // Every failure is accounted for, most of them in a line a second.
    const bool settled = QTest::qWaitFor([&] { return total().first + total().second == flood; }, 5000);
    qInstallMessageHandler(g_previousHandler);
    g_captured = nullptr;
    QVERIFY2(settled, qPrintable(QStringLiteral("%1 written, %2 summed up")
                                     .arg(total().first)
                                     .arg(total().second)));
    QVERIFY2(total().first <= 3 * SocketServerBase::KConnectionLinesPerSecond,
             qPrintable(QString::number(total().first)));
}

namespace {

// What the TLS library holds, counted from the start of the process.
std::atomic<qint64> g_tlsBytes{0};
bool g_tlsCounted = false;
constexpr size_t KSizeHeader = 16;

void* TlsMalloc(size_t aSize, const char*, int)
{
    char* block = static_cast<char*>(std::malloc(aSize + KSizeHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &aSize, sizeof aSize);
    g_tlsBytes += qint64(aSize);
    return block + KSizeHeader;
}

void TlsFree(void* aBlock, const char*, int)
{
    if (!aBlock)
        return;
    char* block = static_cast<char*>(aBlock) - KSizeHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    g_tlsBytes -= qint64(size);
    std::free(block);
}

void* TlsRealloc(void* aBlock, size_t aSize, const char* aFile, int aLine)
{
    if (!aBlock)
        return TlsMalloc(aSize, aFile, aLine);
    char* block = static_cast<char*>(aBlock) - KSizeHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    char* grown = static_cast<char*>(std::realloc(block, aSize + KSizeHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &aSize, sizeof aSize);
    g_tlsBytes += qint64(aSize) - qint64(old);
    return grown + KSizeHeader;
}

} // namespace

void TestSocketServerBase::halfHandshakesHoldNoReadAhead()
{
    if (!g_tlsCounted)
        QSKIP("the TLS library allocated before its memory could be counted");
    TestServer server;
    QVERIFY(server.startLocal());
    // One connection first, so that what every server keeps once is there.
    Descriptors warmUp;
    warmUp.fds.push_back(RawTls::ConnectTcp(quint16(server.port())));
    const QByteArray hello = RawClientHelloRecords(200);
    QVERIFY(::send(warmUp.fds.back(), hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) > 0);
    QVERIFY(Readable(warmUp.fds.back(), 5000));

    // Clients that sent their hello, got the server's flight and stop there.
    const int count = 40;
    const qint64 before = g_tlsBytes;
    Descriptors clients;
    for (int i = 0; i < count; ++i) {
        clients.fds.push_back(RawTls::ConnectTcp(quint16(server.port())));
        QVERIFY(::send(clients.fds.back(), hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) >
                0);
        QVERIFY(Readable(clients.fds.back(), 5000));
    }
    QTest::qWait(100);
    QCOMPARE(server.pendingCount(), count + 1);
    const qint64 each = (g_tlsBytes - before) / count;
    // The handshake's own state takes some 40 KiB (its message buffer alone
    // 22 KiB); a read buffer of 64 KiB for each would come on top.
    QVERIFY2(each < 64 * 1024, qPrintable(QStringLiteral("%1 bytes each").arg(each)));
}

int main(int argc, char* argv[])
{
    // Before anything can make the TLS library allocate.
    g_tlsCounted = CRYPTO_set_mem_functions(TlsMalloc, TlsRealloc, TlsFree) == 1;
    if (argc == 2 && qstrcmp(argv[1], KAcceptChildSwitch) == 0)
        return RunAcceptChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSocketServerBase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_socketserverbase.moc"
