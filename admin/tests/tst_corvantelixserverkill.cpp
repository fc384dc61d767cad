/*
 * Checks that a download the server has accepted is already saved when the process is killed, and
 * that a restart completes it. This process hosts the peer node that shares a large file, while
 * the server program runs as a child and is steered by admin requests. The test adds the peer as a
 * site, waits until it is online, asks for the file, kills the server, looks into resume.dat, then
 * starts a second process on the same directory and polls until the bytes can be compared.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <memory>

#include "servercontroller.h"
#include "settings/client.h"
#include "settings/share.h"
#include "testsupport/adminclient.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"
#include "testsupport/serverprogram.h"

using namespace AdminXml;

namespace {
// 24000011 is odd, so it is no multiple of a power-of-two block size and the last block is a short
// one.
const int KFileSize = 24 * 1000 * 1000 + 11;
const int KTimeout = 120000;

QByteArray readBytes(QString const& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two bytes for each character, high byte first, as QDataStream writes a QString: "/B" becomes 00
// 2f 00 42. This allows a search for a path in the raw resume.dat.
QByteArray utf16(QString const& aText)
{
    QByteArray bytes;
    // One operand has to be a QByteArray for + to join bytes; two chars would be added as numbers.
    for (QChar c : aText)
        bytes += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xff));
    return bytes;
}
} // namespace

// The server program killed with SIGKILL right after it accepted a download,
// then started again on the same data directory. The peer it downloads from
// is a node in this process.
class TestCorvantelixServerKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadSurvivesSigkill();

private:
    // Opens a new connection for each call, so it works across the restart. A failed connection or
    // a missing reply gives an empty string, which a polling caller simply tries again.
    QString ask(QByteArray const& aCall);

    // Declared first and so destroyed last: the server program goes away before the peer it is
    // connected to.
    std::unique_ptr<AdminNode> iPeer;
    QByteArray iData;
    QTemporaryDir iDir;
    std::unique_ptr<ServerProgram> iProgram;
};

void TestCorvantelixServerKill::initTestCase()
{
    iPeer = std::make_unique<AdminNode>();
    QString const share = iPeer->dir() + "/share";
    QVERIFY(QDir().mkpath(share));
    iData.resize(KFileSize);
    // The fixed seed gives the same bytes in each run, and varied content exposes blocks that are
    // swapped or repeated.
    QRandomGenerator generator(15);
    for (char& byte : iData)
        byte = char(generator.generate());
    QFile file(share + "/big");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(iData), qint64(KFileSize));
    file.close();
    QVERIFY(iPeer->controller().addUser(Client("alice", "pw", -1)));
    QVERIFY(iPeer->controller().addShare(Share(share)));

    ServerProgram::prepareDataDirectory(iDir.path(), AdminNode::freePort());
}

QString TestCorvantelixServerKill::ask(QByteArray const& aCall)
{
    AdminClient client;
    if (!client.connectTo(ServerProgram::KAdminPort))
        return QString();
    client.send(aCall, iProgram->token());
    return client.waitForReplies(1) ? client.replyTexts().first() : QString();
}

void TestCorvantelixServerKill::downloadSurvivesSigkill()
{
    iProgram = std::make_unique<ServerProgram>(CORVANTELIX_SERVER_PROGRAM, iDir.path());
    QVERIFY(iProgram->start());
    QCOMPARE(ask(call("addsite", {record({{"name", str("B")},
                                          {"address", str("127.0.0.1")},
                                          {"port", num(iPeer->peerPort())},
                                          {"username", str("alice")},
                                          {"password", str("pw")}})})),
             QString("struct{code=int:0}"));
    // An empty list would not start with "list[int:", so this waits for at least one site id. The
    // download path begins with that site's name.
    QTRY_VERIFY_WITH_TIMEOUT(ask(call("getonlinesites")).startsWith("list[int:"), KTimeout);

    AdminClient client;
    QVERIFY(client.connectTo(ServerProgram::KAdminPort));
    client.send(call("download", {str("/B/share/big")}), iProgram->token());
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replyTexts().first(), QString("struct{code=int:0}"));
    // At once, before any change of the download's state.
    QProcess& process = iProgram->process();
    // kill with a pid of 0 would hit this test's own process group.
    QVERIFY(process.processId() > 0);
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    // Confirms the end by signal: nothing found in resume.dat can come from an orderly shutdown.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QVERIFY(readBytes(iDir.filePath("resume.dat")).contains(utf16("/B/share/big")));

    // The new object is built before the assignment deletes the old one, whose process has already
    // finished.
    iProgram = std::make_unique<ServerProgram>(CORVANTELIX_SERVER_PROGRAM, iDir.path());
    QVERIFY(iProgram->start());
    QString downloads = ask(call("getdownloads"));
    QVERIFY2(downloads.contains("remotepath=string:\"/B/share/big\""), qPrintable(downloads));
    QDeadlineTimer deadline(KTimeout);
    // Status 5 is what this test takes as completed. An empty answer does not contain it and just
    // leads to another round until the deadline.
    while (!downloads.contains("status=int:5") && !deadline.hasExpired()) {
        QTest::qWait(200);
        downloads = ask(call("getdownloads"));
    }
    QVERIFY2(downloads.contains("status=int:5"), qPrintable(downloads));
    QVERIFY2(downloads.contains(QString("downloadedsize=string:\"%1\"").arg(KFileSize)), qPrintable(downloads));
    QVERIFY(readBytes(iDir.filePath("downloads/B/share/big")) == iData);
}

QTEST_GUILESS_MAIN(TestCorvantelixServerKill)
#include "tst_corvantelixserverkill.moc"
