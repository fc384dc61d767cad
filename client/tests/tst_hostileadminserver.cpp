#include <QtTest>

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <functional>

#include "browseform.h"
#include "communicationprotocolhandler.h"
#include "downloadmanagerform.h"
#include "mainwindow.h"
#include "onlinesitesform.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "testsupport/redirectedlink.h"

using Call = std::function<void(CommunicationProtocolHandler&)>;
Q_DECLARE_METATYPE(Call)

namespace {
const UIDownload KDownload{4, "/dl/S/f", "/S/f", 100, 10, 2, 300};
const UISite KSite{7, "S", "127.0.0.1", 25001, "u", ""};

// A download list whose two ids lie past 32 bits: read as 0, both would be
// the download with id 0.
QByteArray downloadsWithIdsPast32Bits()
{
    QByteArray document = FakeReplies::downloads(
        {{1, "/dl/S/a", "/S/a", 1, 0, 0, 0}, {2, "/dl/S/b", "/S/b", 1, 0, 0, 0}});
    document.replace("<int>1</int></value></member></struct>",
                     "<int>4294967296</int></value></member></struct>");
    document.replace("<int>2</int></value></member></struct>",
                     "<int>4294967297</int></value></member></struct>");
    return document;
}

// Waits (bounded) until the server has had no request for a while.
void waitForQuiet(const FakeAdminServer& aServer)
{
    QElapsedTimer timer;
    timer.start();
    int seen = -1;
    while (seen != aServer.requests().count() && timer.elapsed() < 10000) {
        seen = aServer.requests().count();
        QTest::qWait(300);
    }
}

// The views on a built-in link to a fake server. Records, as text, what the
// protocol handler hands to the views.
struct Views
{
    FakeAdminServer iServer;
    CommunicationProtocolHandler iHandler;
    RedirectedLink* iLink = new RedirectedLink(iServer);
    QTemporaryDir iNoPlugins;
    BrowseForm iBrowse{iNoPlugins.path(), nullptr};
    DownloadManagerForm iDownloads;
    OnlineSitesForm iSites;
    QStringList iShown;
    bool iRecording = false;
    // From the moment the link ended; and when, on it, each request arrived.
    QElapsedTimer iSinceTheEnd;
    QList<qint64> iRequestTimes;

    Views()
    {
        iHandler.setServerConnection(iLink);
        // Before the views hear of it.
        QObject::connect(&iHandler, &CommunicationProtocolHandler::disconnected, &iHandler,
                         [this] { iSinceTheEnd.start(); });
        QObject::connect(&iServer, &FakeAdminServer::requestReceived, &iServer, [this] {
            iRequestTimes << (iSinceTheEnd.isValid() ? iSinceTheEnd.elapsed() : -1);
        });
        iBrowse.setActiveCommunicationHandler(&iHandler);
        iDownloads.setActiveCommunicationHandler(&iHandler);
        iSites.setActiveCommunicationHandler(&iHandler);
        auto record = [this](const QString& aWhat) {
            if (iRecording)
                iShown << aWhat;
        };
        QObject::connect(&iHandler, &CommunicationProtocolHandler::dir, &iHandler,
                         [record](const QString& aPath, const QList<UIDir>& aEntries) {
                             record(QStringLiteral("dir %1: %2").arg(aPath).arg(aEntries.count()));
                         });
        QObject::connect(&iHandler, &CommunicationProtocolHandler::downloads, &iHandler,
                         [record](const QList<UIDownload>& aDownloads) {
                             record(QStringLiteral("downloads: %1").arg(aDownloads.count()));
                         });
        QObject::connect(&iHandler, &CommunicationProtocolHandler::settingReceiveSites, &iHandler,
                         [record](const QList<UISite>& aSites) {
                             record(QStringLiteral("sites: %1").arg(aSites.count()));
                         });
        QObject::connect(&iHandler, &CommunicationProtocolHandler::settingReceiveUsers, &iHandler,
                         [record](const QList<UIUser>& aUsers) {
                             record(QStringLiteral("users: %1").arg(aUsers.count()));
                         });
        QObject::connect(&iHandler, &CommunicationProtocolHandler::onlineSites, &iHandler,
                         [record](const QList<int>& aIds) {
                             record(QStringLiteral("online sites: %1").arg(aIds.count()));
                         });
        QObject::connect(&iHandler, &CommunicationProtocolHandler::settingServerPropertiesReceived,
                         &iHandler, [record](const UIServerProperties& aProperties) {
                             record(QStringLiteral("server properties: %1").arg(aProperties.iPort));
                         });
    }

    // Links, and waits until the views have their first answers and only
    // the poll is left parked.
    bool connect()
    {
        iLink->serverStarted();
        if (!QTest::qWaitFor([&] { return iLink->isConnected(); }, 10000))
            return false;
        waitForQuiet(iServer);
        return true;
    }
};
} // namespace

class TestHostileAdminServer : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplyEndsTheLink_data();
    void hostileReplyEndsTheLink();
    void serverThatKeepsBreakingTheProtocolIsLinkedAtMostOnceASecond();
    void remoteLinkShowsNotConnectedAndIsNotMadeAgain();
};

void TestHostileAdminServer::hostileReplyEndsTheLink_data()
{
    QTest::addColumn<Call>("request");
    QTest::addColumn<QString>("method");
    // The bodies that answer the request, each sent as a message of its own.
    QTest::addColumn<QList<QByteArray>>("bodies");
    // Sent unasked, while only the poll is pending, when there is no request.
    QTest::addColumn<QByteArray>("unasked");
    // Asked right after the request, answered with a download list.
    QTest::addColumn<bool>("downloadsAfter");
    // What reaches the views before the link ends.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("warning");

    const QByteArray sites = FakeReplies::sites({KSite});
    const QByteArray none = FakeReplies::names({});
    const Call getSites = [](auto& h) { h.settingGetSites(); };

    QTest::newRow("surplus responses in one body")
        << getSites << "getsites" << QList<QByteArray>({"<r>" + sites + none + none + "</r>"})
        << QByteArray() << true << QStringList() << "a reply body with 3 responses";
    // Taken for the answer to the poll, it started an endless exchange of
    // polls and empty answers.
    QTest::newRow("surplus response alone")
        << Call([](auto& h) { h.settingGetUsers(); }) << "getusers"
        << QList<QByteArray>({FakeReplies::users({{"alice", "", 3}}), none}) << QByteArray()
        << false << QStringList({"users: 1"})
        << "a reply of the wrong shape for \"notificationrequest\"";
    // The download list behind it was shown as the listing of /A/.
    QTest::newRow("a dir reply that does not parse")
        << Call([](auto& h) { h.getDir("/A/"); }) << "dir"
        << QList<QByteArray>({"this is not XML <<<"}) << QByteArray() << true << QStringList()
        << "a reply that does not parse";
    QTest::newRow("a download list where a site list is due")
        << getSites << "getsites" << QList<QByteArray>({FakeReplies::downloads({KDownload})})
        << QByteArray() << true << QStringList() << "a reply of the wrong shape for \"getsites\"";
    QTest::newRow("a reply with nothing pending but the poll")
        << Call() << QString() << QList<QByteArray>() << sites << false << QStringList()
        << "a reply of the wrong shape for \"notificationrequest\"";
    QTest::newRow("ids past 32 bits")
        << Call([](auto& h) { h.getDownloads(); }) << "getdownloads"
        << QList<QByteArray>({downloadsWithIdsPast32Bits()}) << QByteArray() << true
        << QStringList() << "a reply that does not parse";
}

void TestHostileAdminServer::hostileReplyEndsTheLink()
{
    QFETCH(Call, request);
    QFETCH(QString, method);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(QByteArray, unasked);
    QFETCH(bool, downloadsAfter);
    QFETCH(QStringList, shown);
    QFETCH(QString, warning);

    Views client;
    QVERIFY(client.connect());
    QSignalSpy disconnected(&client.iHandler, &CommunicationProtocolHandler::disconnected);
    if (request)
        client.iServer.queueReplyBodies(method, bodies);
    client.iServer.queueReply("getdownloads", FakeReplies::downloads({KDownload}));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QRegularExpression::escape(
                             QStringLiteral("the server sent %1, ending the link").arg(warning))));

    // Everything asked at once, answered at once, as the server would.
    client.iRecording = true;
    client.iServer.setHoldReplies(true);
    const int before = client.iServer.requests().count();
    if (request)
        request(client.iHandler);
    if (downloadsAfter)
        client.iHandler.getDownloads();
    QVERIFY(client.iServer.waitForRequests(before + (request ? 1 : 0) + (downloadsAfter ? 1 : 0)));
    client.iServer.setHoldReplies(false);
    if (!unasked.isEmpty())
        client.iServer.sendUnasked(unasked);

    QVERIFY(disconnected.wait(10000));
    client.iRecording = false;
    QVERIFY(!client.iLink->isConnected());
    QCOMPARE(client.iShown, shown);

    // No flood of requests in the second after the end; the built-in server
    // is linked again, but not before that second has passed.
    QTest::qWait(800);
    QCOMPARE(client.iServer.acceptedConnections(), 1);
    QVERIFY(client.iServer.waitForConnections(2));
    QVERIFY(client.iSinceTheEnd.elapsed() > 1000);
    int inTheSecond = 0;
    for (qint64 time : client.iRequestTimes)
        inTheSecond += time >= 0 && time < 1000;
    QVERIFY2(inTheSecond <= 10, qPrintable(QString::number(inTheSecond)));
    QTRY_VERIFY_WITH_TIMEOUT(client.iLink->isConnected(), 10000);
}

void TestHostileAdminServer::serverThatKeepsBreakingTheProtocolIsLinkedAtMostOnceASecond()
{
    Views client;
    // Every poll, on every link, is answered with what answers no poll.
    client.iServer.setReply("notificationrequest", FakeReplies::code(0));
    QElapsedTimer timer;
    timer.start();
    client.iLink->serverStarted();

    QVERIFY(client.iServer.waitForConnections(3, 10000));
    QTest::qWait(qMax<qint64>(0, 3500 - timer.elapsed()));
    // Links at 0 and after each ended one a second later: at most four.
    const qint64 elapsed = timer.elapsed();
    const int connections = client.iServer.acceptedConnections();
    QVERIFY2(connections <= 1 + elapsed / 1000,
             qPrintable(QStringLiteral("%1 links in %2 ms").arg(connections).arg(elapsed)));
    QVERIFY2(client.iServer.requests().count() <= 10 * connections,
             qPrintable(QString::number(client.iServer.requests().count())));
}

void TestHostileAdminServer::remoteLinkShowsNotConnectedAndIsNotMadeAgain()
{
    FakeAdminServer server;
    QPointer<MainWindow> window = new MainWindow(nullptr);
    auto* link = window->findChild<ServerConnectionHandler*>();
    QSignalSpy connected(link, &ServerConnectionHandler::connected);
    server.connectClient(*link);
    QVERIFY(connected.wait(10000));
    waitForQuiet(server);

    QSignalSpy states(link, &ServerConnectionHandler::connectionStateChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("with no request pending|wrong shape"));
    server.sendUnasked(FakeReplies::sites({KSite}));
    QTRY_VERIFY_WITH_TIMEOUT(!link->isConnected(), 10000);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("connectionText"))->text(),
             QStringLiteral("Not connected"));
    // A link that was up and then ended is no failed connection attempt.
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QMessageBox*>(widget) || !widget->isVisible());

    QTest::qWait(2000);
    QCOMPARE(server.acceptedConnections(), 1);
    QCOMPARE(link->connectionState(), ServerConnectionHandler::EDisconnectedState);
    QCOMPARE(states.count(), 1);
    delete window;
}

QTEST_MAIN(TestHostileAdminServer)
#include "tst_hostileadminserver.moc"
