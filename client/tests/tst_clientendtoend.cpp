#include <QtTest>

#include "communicationprotocolhandler.h"
#include "downloadmanagerform.h"
#include "serverconnectionhandler.h"
#include "servermanager.h"
#include "testsupport/adminnode.h"
#include "testsupport/fakeadminserver.h"

namespace {
// A saved download list holding one paused download of /s/a into ./d/, and
// what an earlier run left of it on disk.
const QByteArray KPausedResumeFixture =
    QByteArray::fromHex("000000240002000000010000001a00000008002f0073002f0061"
                        "00000008002e002f0064002f0001");
const char KPausedLocalPath[] = "d/s/a";
const int KPausedBytesOnDisk = 16750;

// A protocol handler on its own link to the built-in server.
struct BuiltInClient
{
    CommunicationProtocolHandler iHandler;
    ServerConnectionHandler* iLink;

    explicit BuiltInClient(ServerManager& aManager) : iLink(new ServerConnectionHandler(&aManager))
    {
        iHandler.setServerConnection(iLink);
    }
};
} // namespace

// The built-in link as the manager describes it, but at another server's port:
// a process that took the loopback port would look like this.
class ImpostorLink : public ServerConnectionHandler
{
public:
    ImpostorLink(ServerManager& aManager, quint16 aImpostorPort)
        : ServerConnectionHandler(&aManager), iImpostorPort(aImpostorPort)
    {
    }

protected:
    BuiltInServer builtInServer() const override
    {
        BuiltInServer server = ServerConnectionHandler::builtInServer();
        server.iPort = iImpostorPort;
        return server;
    }

private:
    quint16 iImpostorPort;
};

// The client against the real built-in server: a ServerManager on a
// temporary data directory, in this process, over the loopback link.
class TestClientEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void linksAndReadsTheServerProperties();
    void addshareIsSeenByGetsharesAndAnswersAParkedPoll();
    void anotherCertificateOnTheBuiltInLinkIsRefused();
    void everyAnswerOfTheServerKeepsTheLink();
    void restoredPausedDownloadShowsItsBytesOnDisk();

private:
    AdminNode* iNode = nullptr;
    ServerManager* iManager = nullptr;
};

void TestClientEndToEnd::initTestCase()
{
    iNode = new AdminNode(false);
    // Left by an earlier run: the node restores the download at its start.
    QFile resume(iNode->dir() + QStringLiteral("/resume.dat"));
    QVERIFY(resume.open(QIODevice::WriteOnly));
    resume.write(KPausedResumeFixture);
    resume.close();
    QVERIFY(QDir(iNode->dir()).mkpath(QStringLiteral("d/s")));
    QFile part(iNode->dir() + QLatin1Char('/') + QLatin1String(KPausedLocalPath));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write(QByteArray(KPausedBytesOnDisk, 'x'));
    part.close();
    iManager = new ServerManager;
    QSignalSpy started(iManager, &ServerManager::started);
    iManager->startCorvantelixServerWithLocalAdminInterface();
    QVERIFY(started.wait(30000));
}

void TestClientEndToEnd::cleanupTestCase()
{
    delete iManager;
    delete iNode;
}

void TestClientEndToEnd::linksAndReadsTheServerProperties()
{
    BuiltInClient client(*iManager);
    QSignalSpy connected(&client.iHandler, &CommunicationProtocolHandler::connected);
    client.iLink->connectToLocalServer();
    QVERIFY(connected.wait(10000));
    QVERIFY(client.iLink->isConnectedToLocalServer());

    // A wrong token would have closed the link instead of answering.
    QSignalSpy properties(&client.iHandler,
                          &CommunicationProtocolHandler::settingServerPropertiesReceived);
    client.iHandler.settingGetServerProperties();
    QVERIFY(properties.wait(10000));
    QCOMPARE(properties.first().first().value<UIServerProperties>(),
             UIServerProperties({iNode->peerPort(), iNode->downloadFolder()}));
}

void TestClientEndToEnd::addshareIsSeenByGetsharesAndAnswersAParkedPoll()
{
    QTemporaryDir folder;
    BuiltInClient editor(*iManager);
    BuiltInClient watcher(*iManager);
    QSignalSpy editorUp(&editor.iHandler, &CommunicationProtocolHandler::connected);
    QSignalSpy watcherUp(&watcher.iHandler, &CommunicationProtocolHandler::connected);
    editor.iLink->connectToLocalServer();
    watcher.iLink->connectToLocalServer();
    QTRY_VERIFY_WITH_TIMEOUT(editorUp.count() == 1 && watcherUp.count() == 1, 10000);
    // Let the watcher's poll reach the server and park there.
    QTest::qWait(300);

    QSignalSpy added(&editor.iHandler, &CommunicationProtocolHandler::settingShareAdded);
    QSignalSpy watched(&watcher.iHandler, &CommunicationProtocolHandler::settingReceiveShares);
    editor.iHandler.settingAddShare(folder.path());
    QVERIFY(added.wait(10000));
    // The watcher asked for nothing: only the answer to its parked poll can
    // have made it fetch the shares.
    QTRY_VERIFY_WITH_TIMEOUT(watched.count() >= 1, 10000);
    QList<QString> paths;
    for (const UIShare& share : watched.last().first().value<QList<UIShare>>())
        paths << share.iLocalPath;
    QVERIFY2(paths.contains(folder.path()), qPrintable(paths.join(',')));

    QSignalSpy shares(&editor.iHandler, &CommunicationProtocolHandler::settingReceiveShares);
    editor.iHandler.settingGetShares();
    QTRY_VERIFY_WITH_TIMEOUT(!shares.isEmpty(), 10000);
    bool found = false;
    for (const UIShare& share : shares.last().first().value<QList<UIShare>>())
        found = found || (share.iLocalPath == folder.path() && share.iId > 0);
    QVERIFY(found);
}

void TestClientEndToEnd::anotherCertificateOnTheBuiltInLinkIsRefused()
{
    FakeAdminServer impostor;
    // Would the link not check the certificate, the impostor would accept the
    // manager's token too.
    impostor.setToken(iManager->adminToken());
    ImpostorLink link(*iManager, impostor.port());
    QSignalSpy states(&link, &ServerConnectionHandler::connectionStateChanged);
    link.connectToLocalServer();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), ServerConnectionHandler::EDisconnectedState,
                              10000);
    QTest::qWait(200);
    QCOMPARE(states.count(), 2);
    QVERIFY(!link.isConnected());
    QVERIFY(impostor.requests().isEmpty());

    // The same link at the genuine port is accepted.
    ServerConnectionHandler genuine(iManager);
    genuine.connectToLocalServer();
    QTRY_VERIFY_WITH_TIMEOUT(genuine.isConnectedToLocalServer(), 10000);
}

void TestClientEndToEnd::everyAnswerOfTheServerKeepsTheLink()
{
    // The client ends the link over any answer not of the shape it expects
    // for its request: every answer the server gives, refusals and the
    // notifications that the changes bring included, must be of that shape.
    QTest::failOnWarning(QRegularExpression("the server sent .* ending the link"));
    QTemporaryDir folder;
    BuiltInClient client(*iManager);
    QSignalSpy connected(&client.iHandler, &CommunicationProtocolHandler::connected);
    QSignalSpy disconnected(&client.iHandler, &CommunicationProtocolHandler::disconnected);
    client.iLink->connectToLocalServer();
    QVERIFY(connected.wait(10000));

    QSignalSpy listing(&client.iHandler, &CommunicationProtocolHandler::dir);
    QSignalSpy downloads(&client.iHandler, &CommunicationProtocolHandler::downloads);
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    QSignalSpy users(&client.iHandler, &CommunicationProtocolHandler::settingReceiveUsers);
    QSignalSpy shares(&client.iHandler, &CommunicationProtocolHandler::settingReceiveShares);
    QSignalSpy properties(&client.iHandler,
                          &CommunicationProtocolHandler::settingServerPropertiesReceived);
    QSignalSpy propertiesSet(&client.iHandler,
                             &CommunicationProtocolHandler::settingServerPropertiesSet);
    client.iHandler.getDir(QStringLiteral("/"));
    // Refused: no such file, no such download.
    client.iHandler.startDownload(QStringLiteral("/nosuchsite/file"));
    client.iHandler.pauseDownload(999999);
    client.iHandler.resumeDownload(999999);
    client.iHandler.cancelDownload(999999, false);
    client.iHandler.getDownloads();
    client.iHandler.getOnlineSites();
    client.iHandler.settingAddSite(QStringLiteral("S"), QStringLiteral("127.0.0.1"), 9,
                                   QStringLiteral("u"), QStringLiteral("p"), -1);
    client.iHandler.settingGetSites();
    client.iHandler.settingRemoveSite(999999);
    client.iHandler.settingAddUser(QStringLiteral("everyanswer"), QStringLiteral("pw"), -1);
    client.iHandler.settingGetUsers();
    client.iHandler.settingRemoveUser(999999);
    client.iHandler.settingAddShare(folder.path());
    client.iHandler.settingGetShares();
    client.iHandler.settingRemoveShare(999999);
    client.iHandler.settingSetServerProperties(iNode->downloadFolder(), iNode->peerPort());
    client.iHandler.settingGetServerProperties();

    // Answered in order: the last answer comes after all the others.
    QVERIFY(properties.wait(30000));
    QCOMPARE(listing.count(), 1);
    QCOMPARE(propertiesSet.count(), 1);
    QVERIFY(!downloads.isEmpty() && !sites.isEmpty() && !users.isEmpty() && !shares.isEmpty());
    // The answers to the poll that the changes bring, and the lists they fetch.
    QTest::qWait(1000);
    QVERIFY(disconnected.isEmpty());
    QVERIFY(client.iLink->isConnectedToLocalServer());
}

// The download list's row after a restart: the paused download reads
// "Paused" and shows what lies on disk.
void TestClientEndToEnd::restoredPausedDownloadShowsItsBytesOnDisk()
{
    BuiltInClient client(*iManager);
    QSignalSpy connected(&client.iHandler, &CommunicationProtocolHandler::connected);
    client.iLink->connectToLocalServer();
    QVERIFY(connected.wait(10000));
    QSignalSpy lists(&client.iHandler, &CommunicationProtocolHandler::downloads);
    client.iHandler.getDownloads();
    QVERIFY(lists.wait(10000));
    // Other tests here may have started downloads of their own.
    QStringList row;
    for (const UIDownload& download : lists.first().first().value<QList<UIDownload>>())
        if (download.iRemotePath == QLatin1String("/s/a"))
            row = DownloadManagerForm::cellTexts(download);
    QVERIFY(!row.isEmpty());
    QCOMPARE(row.at(DownloadManagerForm::ERemotePathColumn), QStringLiteral("/s/a"));
    QCOMPARE(row.at(DownloadManagerForm::EStatusColumn), QStringLiteral("Paused"));
    QCOMPARE(row.at(DownloadManagerForm::EDownloadedSizeColumn), QStringLiteral("16.8 KB"));
    QCOMPARE(row.at(DownloadManagerForm::ESpeedColumn), QStringLiteral("0 Bytes/s"));
    // Its total is learnt only when it resumes: not shown as 0 Bytes, nor as
    // millions of percent.
    QCOMPARE(row.at(DownloadManagerForm::ESizeColumn), QString());
    QCOMPARE(row.at(DownloadManagerForm::EProgressColumn), QString());
    // Paused, nothing is fetched: the file stays as the earlier run left it.
    QCOMPARE(QFileInfo(iNode->dir() + QLatin1Char('/') + QLatin1String(KPausedLocalPath)).size(),
             qint64(KPausedBytesOnDisk));
}

QTEST_GUILESS_MAIN(TestClientEndToEnd)
#include "tst_clientendtoend.moc"
