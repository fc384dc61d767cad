/*
 * Tests ServerManager through a whole life: start, serving a client, and shutdown of its server
 * thread. Much of this can be seen only in the log, so a message handler records each line
 * together with whether the main thread wrote it. The tests then check which lines appeared, and
 * in what order. init empties the record and installs the handler before each test, and cleanup
 * puts the previous one back.
 */
#include <QMutex>
#include <QSslSocket>
#include <QThread>
#include <QtTest>

#include "servermanager.h"
#include "testsupport/adminclient.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"

namespace {
struct LoggedLine
{
    QString iText;
    bool iFromMainThread;
};

// Guards sLines, since the server thread logs while the test reads.
QMutex sLinesMutex;
QList<LoggedLine> sLines;
QThread* sMainThread = nullptr;

// Runs in the thread that logs, which is how the thread is identified. Lines are not passed on to
// the previous handler.
void recordLine(QtMsgType, QMessageLogContext const&, QString const& aMessage)
{
    QMutexLocker lock(&sLinesMutex);
    sLines.append(LoggedLine{aMessage, QThread::currentThread() == sMainThread});
}

// The index of the first logged line that contains the text, or -1.
int lineIndex(QString const& aText)
{
    // Takes the mutex itself, and QMutex is not recursive, so a caller must not already hold it.
    QMutexLocker lock(&sLinesMutex);
    for (int i = 0; i < sLines.count(); ++i) {
        if (sLines.at(i).iText.contains(aText))
            return i;
    }
    return -1;
}
} // namespace

class TestServerManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void localServerStartsServesAndStopsInItsThread();
    void secondStartDoesNothing();
    void managerWithoutStartStopsQuietly();

private:
    QtMessageHandler iPreviousHandler = nullptr;
};

void TestServerManager::init()
{
    // Set before the handler is installed, because recordLine reads it without the lock.
    sMainThread = QThread::currentThread();
    {
        QMutexLocker lock(&sLinesMutex);
        sLines.clear();
    }
    iPreviousHandler = qInstallMessageHandler(recordLine);
}

void TestServerManager::cleanup()
{
    qInstallMessageHandler(iPreviousHandler);
}

void TestServerManager::localServerStartsServesAndStopsInItsThread()
{
    AdminNode node(false);
    // On the heap, so the test can destroy it midway and then read what the shutdown logged.
    auto* manager = new ServerManager();
    QSignalSpy started(manager, &ServerManager::started);
    QCOMPARE(manager->adminServerPort(), 0);
    manager->startCorvantelixServerWithLocalAdminInterface();
    // The start is reported through the event loop, not before.
    QVERIFY(!manager->isStarted());
    QVERIFY(started.wait(20000));
    QVERIFY(manager->isStarted());
    QVERIFY(manager->isAdminServerListening());
    int const port = manager->adminServerPort();
    QVERIFY(port > 0);
    QCOMPARE(manager->adminToken().size(), 64);

    AdminClient client;
    QVERIFY(client.connectTo(quint16(port)));
    client.send(AdminXml::call("getserverproperties"), manager->adminToken());
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies().first().iStatus, 200);
    QCOMPARE(client.replyTexts().first(), QString("struct{port=int:%1,downloadpath=string:\"%2\"}")
                                              .arg(node.peerPort())
                                              .arg(node.downloadFolder()));

    // The certificate handed over is the one the loopback link presents, so a
    // client of the built-in server can require exactly it.
    QVERIFY(!manager->adminCertificate().isNull());
    QSslSocket probe;
    // Lets the handshake finish whichever certificate is presented; the comparison below is what
    // judges it.
    probe.setPeerVerifyMode(QSslSocket::VerifyNone);
    probe.connectToHostEncrypted("127.0.0.1", quint16(port));
    QVERIFY(probe.waitForEncrypted(10000));
    QCOMPARE(probe.peerCertificate(), manager->adminCertificate());
    probe.abort();

    delete manager;
    // The indexes give the order of events: the wait begins, the engine is destroyed, the thread
    // is reported as stopped. A missing line gives -1 and fails one of the checks.
    int const waiting = lineIndex("Waiting for server thread to shut down gracefully..");
    int const engineEnd = lineIndex("Engine::~Engine");
    int const done = lineIndex("Server thread was shut down successfully");
    QVERIFY(waiting >= 0);
    QVERIFY(engineEnd > waiting);
    QVERIFY(done > engineEnd);
    QCOMPARE(lineIndex("Terminating server thread forcefully"), -1);
    // The engine ended in the server thread, before that thread stopped.
    QMutexLocker lock(&sLinesMutex);
    // The index found earlier still holds, because lines are only ever appended during a test.
    QVERIFY(!sLines.at(engineEnd).iFromMainThread);
}

void TestServerManager::secondStartDoesNothing()
{
    AdminNode node(false);
    ServerManager manager;
    QSignalSpy started(&manager, &ServerManager::started);
    manager.startCorvantelixServerWithLocalAdminInterface();
    manager.startCorvantelixServerWithLocalAdminInterface();
    // Asking for the other kind of interface must not start a second server either.
    manager.startCorvantelixServerWithRemoteAdminInterface();
    QVERIFY(started.wait(20000));
    // Leaves time for a wrong second start to show itself; without it the count could be checked
    // too early.
    QTest::qWait(200);
    QCOMPARE(started.count(), 1);
    QCOMPARE(lineIndex("Starting an admin server on port:"), -1);
    int count = 0;
    {
        QMutexLocker lock(&sLinesMutex);
        // Counts every match, where lineIndex would stop at the first and miss a second engine.
        for (LoggedLine const& line : sLines)
            count += line.iText.contains("Engine::Engine") ? 1 : 0;
    }
    QCOMPARE(count, 1);
}

void TestServerManager::managerWithoutStartStopsQuietly()
{
    {
        // The inner scope destroys the manager before the log is checked, so its destructor's
        // lines are included.
        ServerManager manager;
        QVERIFY(!manager.isStarted());
        QCOMPARE(manager.adminServerPort(), 0);
    }
    QCOMPARE(lineIndex("Waiting for server thread"), -1);
}

QTEST_GUILESS_MAIN(TestServerManager)
#include "tst_servermanager.moc"
