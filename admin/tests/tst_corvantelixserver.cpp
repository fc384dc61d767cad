#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "testsupport/adminclient.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"
#include "testsupport/serverprogram.h"

using namespace AdminXml;

namespace {
// The second program started in secondProgramCannotListenAndExits1 wants this port too, and that
// clash is what the test is about.
const quint16 KAdminPort = 26000;

// A saved download list holding one paused download of /s/a into ./d/.
QByteArray const KResumeFixture =
    QByteArray::fromHex("000000240002000000010000001a00000008002f0073002f0061"
                        "00000008002e002f0064002f0001");

// Gives an empty string when the file cannot be opened, so a polling check can start before the
// file exists.
QString readAll(QString const& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The server program, started as a process in a temporary working directory
// with "-portable", and talked to over TLS on 127.0.0.1:26000.
class TestCorvantelixServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void tokenFileIsMadeOwnerOnlyAndNeverLogged();
    void openFileLimitIsRaisedToTheHardLimit();
    void certificateFingerprintIsLogged();
    void getserverproperties();
    void addshareAdduserAndGetusers();
    void pollIsAnsweredWhenAChangeHappens();
    void requestsWithoutTheRightTokenGet401_data();
    void requestsWithoutTheRightTokenGet401();
    void secondProgramCannotListenAndExits1();
    void onlyKnownArgumentsStartTheProgram_data();
    void onlyKnownArgumentsStartTheProgram();
    void sigintStopsAndRewritesResumeDat();

private:
    // Declared before iServer and so destroyed after it: the process object is gone before its
    // working directory is removed.
    QTemporaryDir iDir;
    QProcess iServer;
    // Read once in initTestCase. Requests are sent with it, and the log checks search for it.
    QByteArray iToken;
    int iPeerPort = 0;
};

void TestCorvantelixServer::initTestCase()
{
    iPeerPort = AdminNode::freePort();
    ServerProgram::prepareDataDirectory(iDir.path(), iPeerPort);
    QFile resume(iDir.filePath("resume.dat"));
    QVERIFY(resume.open(QIODevice::WriteOnly));
    resume.write(KResumeFixture);
    resume.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    resume.close();

    // Another build tree's run of this suite on the same machine may hold the
    // fixed port for a while.
    QTRY_VERIFY_WITH_TIMEOUT(ServerProgram::portIsFree(KAdminPort), 120000);

    // The token, log, settings and resume files are all looked up in this directory later, so it
    // has to be set before the start.
    iServer.setWorkingDirectory(iDir.path());
    iServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started with a low soft open-file limit, which the program raises.
    iServer.setChildProcessModifier([] {
        // Runs in the child between fork and exec, so this test's own limit stays as it is, and
        // the code should keep to plain system calls. A hard limit of 256 or less is left alone;
        // with a hard limit of 4096 the soft one becomes 256.
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max > 256) {
            limit.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    iServer.start(CORVANTELIX_SERVER_PROGRAM, {"-portable"});
    QVERIFY(iServer.waitForStarted(10000));

    QFile token(iDir.filePath("admin-token"));
    // Waits for the full length and not just for the file to exist, so that a token still being
    // written is not picked up.
    QTRY_VERIFY_WITH_TIMEOUT(token.size() == 64, 30000);
    QVERIFY(token.open(QIODevice::ReadOnly));
    iToken = token.readAll();

    // Ready once it answers a request with this directory's token.
    AdminClient probe;
    // The wait also ends when the process dies, so a failed start shows up at once in the state
    // check below and not after 30 seconds. The comma expression sends a request in each round and
    // yields the result of waiting for its reply.
    QTRY_VERIFY_WITH_TIMEOUT(
        iServer.state() != QProcess::Running ||
            (probe.connectTo(KAdminPort, 500) &&
             (probe.send(call("getshares"), iToken), probe.waitForReplies(1, 2000))),
        30000);
    QCOMPARE(iServer.state(), QProcess::Running);
    QCOMPARE(probe.replies().first().iStatus, 200);
}

void TestCorvantelixServer::cleanupTestCase()
{
    // After a full run the SIGINT test has already ended the process. This is for runs where that
    // test failed or was not selected.
    if (iServer.state() != QProcess::NotRunning) {
        iServer.kill();
        iServer.waitForFinished(10000);
    }
}

void TestCorvantelixServer::tokenFileIsMadeOwnerOnlyAndNeverLogged()
{
    QFile token(iDir.filePath("admin-token"));
    QCOMPARE(token.permissions() & 0x0fff, QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Debug lines reach log.txt within a second.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(iDir.filePath("log.txt")).contains(iDir.filePath("admin-token")),
                             5000);
    QVERIFY(!readAll(iDir.filePath("log.txt")).contains(QString::fromLatin1(iToken)));
}

void TestCorvantelixServer::openFileLimitIsRaisedToTheHardLimit()
{
    // "Max open files            <soft>               <hard>               files"
    QString const limits = readAll(QString("/proc/%1/limits").arg(iServer.processId()));
    QRegularExpressionMatch const match =
        QRegularExpression("Max open files\\s+(\\S+)\\s+(\\S+)").match(limits);
    QVERIFY2(match.hasMatch(), qPrintable(limits));
    QCOMPARE(match.captured(1), match.captured(2));
    QTRY_VERIFY_WITH_TIMEOUT(
        readAll(iDir.filePath("log.txt")).contains("Open-file limit: " + match.captured(1)), 5000);
}

void TestCorvantelixServer::certificateFingerprintIsLogged()
{
    QSslSocket probe;
    probe.setPeerVerifyMode(QSslSocket::VerifyNone);
    probe.connectToHostEncrypted("127.0.0.1", KAdminPort);
    QVERIFY(probe.waitForEncrypted(10000));
    QByteArray const fingerprint =
        probe.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    probe.abort();

    // Written once the start has been reported to the main thread.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(iDir.filePath("log.txt")).contains("SHA-256"), 10000);
    QStringList lines;
    for (QString const& line : readAll(iDir.filePath("log.txt")).split('\n')) {
        if (line.contains("SHA-256"))
            lines << line;
    }
    QCOMPARE(lines.count(), 1);
    // An information line, apart from the debug lines, found as the README says.
    QCOMPARE(lines.first(), "Info: Administration certificate SHA-256: " + QString::fromLatin1(fingerprint));
    QVERIFY(!lines.first().contains(QString::fromLatin1(iToken)));
}

void TestCorvantelixServer::getserverproperties()
{
    AdminClient client;
    QVERIFY(client.connectTo(KAdminPort));
    client.send(call("getserverproperties"), iToken);
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies().first().iStatus, 200);
    QCOMPARE(client.replyTexts().first(),
             QString("struct{port=int:%1,downloadpath=string:\"%2/downloads/\"}")
                 .arg(iPeerPort)
                 .arg(iDir.path()));
}

void TestCorvantelixServer::addshareAdduserAndGetusers()
{
    QVERIFY(QDir(iDir.path()).mkpath("published"));
    AdminClient client;
    QVERIFY(client.connectTo(KAdminPort));
    // Four requests go out on one connection without waiting in between. The replies are expected
    // in the same order, so index 0 belongs to addshare and index 3 to getshares.
    client.send(call("addshare", {record({{"localpath", str(iDir.filePath("published"))}})}),
                iToken);
    client.send(
        call("adduser", {record({{"username", str("alice")}, {"password", str("s3cret pass")}})}),
        iToken);
    client.send(call("getusers"), iToken);
    client.send(call("getshares"), iToken);
    QVERIFY(client.waitForReplies(4));
    QStringList const texts = client.replyTexts();
    QCOMPARE(texts.at(0), QString("struct{code=int:0}"));
    QCOMPARE(texts.at(1), QString("struct{code=int:0}"));
    // Compares just the start, up to the blank password, and leaves open the members that follow
    // it.
    QVERIFY2(texts.at(2).startsWith("list[struct{username=string:\"alice\",password=string:\"\","),
             qPrintable(texts.at(2)));
    QVERIFY(texts.at(3).contains(iDir.filePath("published")));
    QVERIFY(!client.replies().at(2).iBody.contains("s3cret"));
    QVERIFY(!readAll(iDir.filePath("settings.ini")).contains("s3cret"));
}

void TestCorvantelixServer::pollIsAnsweredWhenAChangeHappens()
{
    AdminClient watcher;
    AdminClient editor;
    QVERIFY(watcher.connectTo(KAdminPort));
    QVERIFY(editor.connectTo(KAdminPort));
    QByteArray const poll = call("notificationrequest", {array({str("users")})});
    watcher.send(poll, iToken);
    // Gives the poll time to reach the server and wait there, so that the change happens while it
    // is pending.
    QTest::qWait(300);
    editor.send(call("adduser", {record({{"username", str("bob")}, {"password", str("pw")}})}),
                iToken);

    // The restored download may report a change of its own first; the
    // account's change then answers the next poll.
    bool sawUsers = false;
    // Replies add up on the watcher, so each round waits for one more in total and reads the
    // newest. If reply 0 names something else, the poll is sent again and reply 1 is looked at;
    // five replies without "users" fail the test.
    for (int answered = 0; !sawUsers && answered < 5; ++answered) {
        QVERIFY(watcher.waitForReplies(answered + 1));
        QString const names = watcher.replyTexts().at(answered);
        QVERIFY2(names.startsWith("list[string:"), qPrintable(names));
        sawUsers = names.contains("string:\"users\"");
        if (!sawUsers)
            watcher.send(poll, iToken);
    }
    QVERIFY(sawUsers);
}

void TestCorvantelixServer::requestsWithoutTheRightTokenGet401_data()
{
    QTest::addColumn<QByteArray>("token");
    // QByteArray() is null while QByteArray("") is empty but not null, so this row and the last
    // one hand different values to the client.
    QTest::newRow("no token") << QByteArray();
    // Has the length of a real token, so the refusal cannot come from the length alone.
    QTest::newRow("wrong token") << QByteArray(64, 'a');
    QTest::newRow("empty token") << QByteArray("");
}

void TestCorvantelixServer::requestsWithoutTheRightTokenGet401()
{
    QFETCH(QByteArray, token);
    AdminClient client;
    QVERIFY(client.connectTo(KAdminPort));
    client.send(call("getusers"), token);
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies().first().iStatus, 401);
    QVERIFY(client.replies().first().iBody.isEmpty());
    // The server is expected to close the connection after a 401, not to keep it for another try.
    QVERIFY(client.waitForDisconnected());
}

void TestCorvantelixServer::secondProgramCannotListenAndExits1()
{
    QTemporaryDir other;
    // A directory and a peer port of its own leave the admin port as the thing the two programs
    // clash over.
    ServerProgram::prepareDataDirectory(other.path(), AdminNode::freePort());
    QProcess second;
    second.setWorkingDirectory(other.path());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(CORVANTELIX_SERVER_PROGRAM, {"-portable"});
    QVERIFY(second.waitForFinished(30000));
    // The exit code means something just for a normal exit, so a crash is ruled out first.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QString const log = readAll(other.filePath("log.txt"));
    QVERIFY2(log.contains(QRegularExpression("Critical: .*26000")), qPrintable(log));
    // The first program goes on serving.
    AdminClient client;
    QVERIFY(client.connectTo(KAdminPort));
}

void TestCorvantelixServer::onlyKnownArgumentsStartTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("-h, with -portable") << QStringList{"-portable", "-h"} << 0;
    QTest::newRow("--bogus") << QStringList{"--bogus"} << 2;
    QTest::newRow("misspelt -portabel") << QStringList{"-portabel"} << 2;
    QTest::newRow("-PORTABLE") << QStringList{"-PORTABLE"} << 2;
    QTest::newRow("-portable --bogus") << QStringList{"-portable", "--bogus"} << 2;
}

// Help and unknown arguments end the program before it makes a data
// directory or listens: were it to try, the port this suite's program holds
// would make it exit with 1.
void TestCorvantelixServer::onlyKnownArgumentsStartTheProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(CORVANTELIX_SERVER_PROGRAM, arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);

    QString const out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QString const err = QString::fromLocal8Bit(program.readAllStandardError());
    QString const usage = exitCode == 0 ? out : err;
    QVERIFY2(usage.startsWith("Usage: CorvantelixServer [-portable]") ||
                 usage.contains("\n\nUsage: CorvantelixServer [-portable]"),
             qPrintable(usage));
    for (char const* word : {"-portable", "~/.Corvantelix", "25000", "26000", "admin-token"})
        QVERIFY2(usage.contains(word), qPrintable(word));
    if (exitCode == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(out.isEmpty() && err.contains("unknown argument"), qPrintable(out + err));
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestCorvantelixServer::sigintStopsAndRewritesResumeDat()
{
    // The final content equals the fixture, so the bytes alone could not show that the file was
    // written again. A later modification time does.
    QDateTime const before = QFileInfo(iDir.filePath("resume.dat")).lastModified();
    // A pid of 0 would signal this test's whole process group.
    QCOMPARE(iServer.state(), QProcess::Running);
    QVERIFY(iServer.processId() > 0);
    ::kill(pid_t(iServer.processId()), SIGINT);
    QVERIFY(iServer.waitForFinished(15000));
    QCOMPARE(iServer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(iServer.exitCode(), 0);

    QString const log = readAll(iDir.filePath("log.txt"));
    int const ctrlC = log.indexOf("ctrl-c pressed, cleaning up..");
    int const waiting = log.indexOf("Waiting for server thread to shut down gracefully..");
    int const done = log.indexOf("Server thread was shut down successfully");
    // indexOf gives -1 for a missing text. With the first position at 0 or above and each next one
    // larger, all three lines exist and stand in this order.
    QVERIFY2(ctrlC >= 0 && waiting > ctrlC && done > waiting, qPrintable(log));

    // The paused download came back and was written once more at the end.
    QFile resume(iDir.filePath("resume.dat"));
    QVERIFY(QFileInfo(resume).lastModified() > before);
    QVERIFY(resume.open(QIODevice::ReadOnly));
    // Compared as hex so that a difference can be read in the failure message.
    QCOMPARE(resume.readAll().toHex(), KResumeFixture.toHex());
}

QTEST_GUILESS_MAIN(TestCorvantelixServer)
#include "tst_corvantelixserver.moc"
