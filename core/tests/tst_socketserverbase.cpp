#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/socketserverbase.h"
#include "testsupport/rawtls.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <cstdio>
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

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], KAcceptChildSwitch) == 0)
        return RunAcceptChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSocketServerBase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_socketserverbase.moc"
