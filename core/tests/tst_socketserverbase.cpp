#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/socketserverbase.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

namespace {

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

QTEST_GUILESS_MAIN(TestSocketServerBase)
#include "tst_socketserverbase.moc"
