#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include "servercontroller.h"
#include "serving/servermonitor.h"
#include "serving/session.h"
#include "serving/sessionmonitor.h"
#include "settings/client.h"
#include "settings/share.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"
#include "testsupport/handlerprobe.h"

using namespace AdminXml;

namespace {
// A missing file must not look like an empty one, or the check of zero.txt would pass without the
// file.
QByteArray fileBytes(QString const& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(QString const& aPath, QByteArray const& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
}

QString folderEntry(QString const& aName)
{
    return QStringLiteral("path=string:\"%1\",type=int:1,").arg(aName);
}

// The root listing that names the site B alone.
QString siteBEntry()
{
    QString const date = QDateTime(QDate(1980, 1, 1), QTime(1, 1, 1, 1)).toString(Qt::TextDate);
    return QStringLiteral(
               "list[struct{path=string:\"B\",type=int:1,date=string:\"%1\",size=string:\"0\"}]")
        .arg(date);
}
} // namespace

// Two nodes in one process. B publishes a folder for an account and is set
// up directly; A is administered only through a request handler, as the
// desktop client would: it adds B as a site, browses it and downloads the
// folder, following the change notifications.
class TestAdminEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void siteAddedThroughTheHandlerComesOnline();
    void siteFolderListsItsPublishedFolders();
    void dirHoldsLaterRequestsUntilItsListing();
    void callsOfOneDocumentAreAnsweredInTurn();
    void handlerDeletedWhileItsDirWaits();
    void folderDownloadCompletesThroughNotifications();
    void rootFollowsASiteThatDropsAndComesBack();
    void refusedSiteNeverShowsOnline();

private:
    // Waits for the next "onlinesites" notification and lists "/" as soon as
    // it arrives, before whatever else the event loop holds, as a client
    // acting on it at once would; returns that listing.
    QString rootListedOnOnlineSitesNotification(int aTimeoutMs = 20000);

    // B, the publishing node; iNode is A, and iProbe talks to A alone.
    AdminNode* iSource = nullptr;
    AdminNode* iNode = nullptr;
    HandlerProbe* iProbe = nullptr;
    // The content of sub/b.bin, kept to compare with the downloaded copy.
    QByteArray iBigFile;
};

void TestAdminEndToEnd::initTestCase()
{
    iSource = new AdminNode();
    QString const share = iSource->dir() + "/share";
    QVERIFY(QDir().mkpath(share + "/sub"));
    QVERIFY(QDir().mkpath(share + "/empty"));
    // 300000 random bytes, so that lost, repeated or swapped parts show up in the comparison at
    // the end.
    iBigFile.resize(300000);
    for (char& byte : iBigFile)
        byte = char(QRandomGenerator::global()->bounded(256));
    QVERIFY(writeFile(share + "/a.txt", "hello from B\n"));
    QVERIFY(writeFile(share + "/zero.txt", QByteArray()));
    QVERIFY(writeFile(share + "/sub/b.bin", iBigFile));
    QVERIFY(iSource->controller().addUser(Client("alice", "pw", -1)));
    QVERIFY(iSource->controller().addShare(Share(share)));

    // Creating A moves the process's data directory from B's to A's; B's set-up is complete by
    // then.
    iNode = new AdminNode();
    iProbe = new HandlerProbe(iNode->controller());
}

void TestAdminEndToEnd::cleanupTestCase()
{
    // The probe's handler was made on A's controller, so it goes before A.
    delete iProbe;
    delete iNode;
    delete iSource;
}

void TestAdminEndToEnd::siteAddedThroughTheHandlerComesOnline()
{
    QByteArray const site = record({{"name", str("B")},
                                    {"address", str("127.0.0.1")},
                                    {"port", num(iSource->peerPort())},
                                    {"username", str("alice")},
                                    {"password", str("pw")}});
    QCOMPARE(iProbe->ask(call("addsite", {site})), QString("struct{code=int:0}"));
    QCOMPARE(iProbe->ask(call("notificationrequest", {array({})})),
             QString("list[string:\"sites\"]"));
    // The first listing after the notification already has B.
    QCOMPARE(rootListedOnOnlineSitesNotification(), siteBEntry());
    QCOMPARE(iProbe->ask(call("getonlinesites")), QString("list[int:1]"));
}

void TestAdminEndToEnd::siteFolderListsItsPublishedFolders()
{
    QString const site = iProbe->ask(call("dir", {str("/B/")}));
    // Only the start is compared, because the rest of the entry holds a date and a size that the
    // test does not fix.
    QVERIFY2(site.startsWith("list[struct{" + folderEntry("share")), qPrintable(site));
    QString const folder = iProbe->ask(call("dir", {str("/B/share/")}));
    for (char const* name : {"sub", "empty"})
        QVERIFY2(folder.contains(folderEntry(QString::fromLatin1(name))), qPrintable(folder));
    QVERIFY2(folder.contains("path=string:\"a.txt\",type=int:0,"), qPrintable(folder));
    // "hello from B" and its line end make 13 bytes; sizes travel as strings.
    QVERIFY2(folder.contains("size=string:\"13\""), qPrintable(folder));
}

void TestAdminEndToEnd::dirHoldsLaterRequestsUntilItsListing()
{
    // Drops the replies of earlier cases, so that indexes 0 and 1 below belong to the two requests
    // of this one.
    iProbe->clear();
    iProbe->post(call("dir", {str("/B/share/sub/")}));
    iProbe->post(call("getusers"));
    // The listing comes from B through the event loop; until then nothing,
    // not even the user list, is answered.
    QVERIFY(iProbe->replies().isEmpty());
    QVERIFY(iProbe->waitForReplies(2));
    QVERIFY2(iProbe->replies().at(0).contains("path=string:\"b.bin\""),
             qPrintable(iProbe->replies().at(0)));
    // The list is empty because alice is a user of B, not of A.
    QCOMPARE(iProbe->replies().at(1), QString("list[]"));
}

void TestAdminEndToEnd::callsOfOneDocumentAreAnsweredInTurn()
{
    iProbe->clear();
    // Here both calls travel in one document: the second must wait for the first's listing just as
    // a separate request does, and each call gets a reply of its own.
    iProbe->post("<calls>" + call("dir", {str("/B/share/sub/")}) + call("getshares") + "</calls>");
    QVERIFY(iProbe->replies().isEmpty());
    QVERIFY(iProbe->waitForReplies(2));
    QVERIFY(iProbe->replies().at(0).contains("b.bin"));
    QCOMPARE(iProbe->replies().at(1), QString("list[]"));
}

void TestAdminEndToEnd::handlerDeletedWhileItsDirWaits()
{
    {
        // A second handler on A's controller, destroyed at the end of the block while its request
        // still waits. iProbe stays usable for the check that follows.
        HandlerProbe leaving(iNode->controller());
        leaving.post(call("dir", {str("/B/share/")}));
        QVERIFY(leaving.replies().isEmpty());
    }
    // B's answer arrives for a handler that is gone: it must reach nothing.
    QTest::qWait(500);
    // Shows that A still answers after the late listing had its time to arrive.
    QCOMPARE(iProbe->ask(call("getshares")), QString("list[]"));
}

void TestAdminEndToEnd::folderDownloadCompletesThroughNotifications()
{
    iProbe->clear();
    QCOMPARE(iProbe->ask(call("download", {str("/B/share/")})), QString("struct{code=int:0}"));

    QString downloads;
    QDeadlineTimer deadline(60000);
    // Ends when the download shows status 5 or after 60 seconds; in the second case the checks
    // below fail and print the last list seen.
    while (!downloads.contains("status=int:5") && !deadline.hasExpired()) {
        // A poll without a reply in 5 seconds gives "no reply", which does not contain
        // "downloads", so the loop polls again.
        QString const changes = iProbe->ask(call("notificationrequest", {array({})}), 5000);
        // The list is fetched only after a change to the downloads was announced; a missing
        // notification therefore fails the test even if the files arrive.
        if (changes.contains("downloads"))
            downloads = iProbe->ask(call("getdownloads"));
    }
    QVERIFY2(downloads.contains("remotepath=string:\"/B/share/\""), qPrintable(downloads));
    QVERIFY2(downloads.contains("status=int:5"), qPrintable(downloads));
    // The brace ends the struct, so that an id such as 10 does not match.
    QVERIFY2(downloads.contains("id=int:1}"), qPrintable(downloads));

    // The remote path /B/share/ is repeated below the download folder, site name included.
    QString const local = iNode->downloadFolder() + "B/share/";
    QCOMPARE(fileBytes(local + "a.txt"), QByteArray("hello from B\n"));
    QCOMPARE(fileBytes(local + "zero.txt"), QByteArray());
    QCOMPARE(fileBytes(local + "sub/b.bin"), iBigFile);
    // No file leads to this folder, so it exists only if folders are created for their own sake.
    QVERIFY(QFileInfo(local + "empty").isDir());
}

QString TestAdminEndToEnd::rootListedOnOnlineSitesNotification(int aTimeoutMs)
{
    int listingAt = -1;
    QMetaObject::Connection const hook =
        connect(iProbe, &HandlerProbe::replied, this, [this, &listingAt](QString const& aReply) {
            if (listingAt >= 0 || !aReply.contains("string:\"onlinesites\""))
                return;
            listingAt = iProbe->replies().count();
            QMetaObject::invokeMethod(
                iProbe, [this] { iProbe->post(call("dir", {str("/")})); }, Qt::QueuedConnection);
        });
    QDeadlineTimer const deadline(aTimeoutMs);
    while (listingAt < 0 && !deadline.hasExpired()) {
        int const before = iProbe->replies().count();
        iProbe->post(call("notificationrequest", {array({})}));
        iProbe->waitForReplies(before + 1, int(deadline.remainingTime()));
    }
    disconnect(hook);
    if (listingAt < 0)
        return QStringLiteral("no onlinesites notification");
    if (!iProbe->waitForReplies(listingAt + 1))
        return QStringLiteral("no listing");
    return iProbe->replies().at(listingAt);
}

void TestAdminEndToEnd::rootFollowsASiteThatDropsAndComesBack()
{
    iNode->controller().engine().GetSiteManager()->SetReconnectInterval(300);
    // B ends the site's control session, its first connection, and keeps the
    // others (browsing, the download's).
    QList<SessionMonitor*> const sessions =
        iSource->controller().engine().GetServerMonitor()->SessionMonitors();
    QVERIFY(sessions.size() >= 2);
    Session* control = qobject_cast<Session*>(sessions.first());
    QVERIFY(control);
    control->Disconnect();
    QCOMPARE(rootListedOnOnlineSitesNotification(), QString("list[]"));
    QCOMPARE(iProbe->ask(call("getonlinesites")), QString("list[]"));
    QCOMPARE(iProbe->ask(call("dir", {str("/B/")})), QString("list[]"));

    // Back at the next reconnect: listed at once, and its folder is there
    // even before its new browsing session has connected.
    QCOMPARE(rootListedOnOnlineSitesNotification(), siteBEntry());
    QString const site = iProbe->ask(call("dir", {str("/B/")}), 10000);
    QVERIFY2(site.startsWith("list[struct{" + folderEntry("share")), qPrintable(site));
    QCOMPARE(iProbe->ask(call("getonlinesites")), QString("list[int:1]"));
}

void TestAdminEndToEnd::refusedSiteNeverShowsOnline()
{
    iProbe->clear();
    QSignalSpy attempts(iSource->controller().engine().GetServerMonitor(),
                        &ServerMonitor::SessionMonitorAdded);
    QByteArray const site = record({{"name", str("W")},
                                    {"address", str("127.0.0.1")},
                                    {"port", num(iSource->peerPort())},
                                    {"username", str("alice")},
                                    {"password", str("wrong")}});
    QCOMPARE(iProbe->ask(call("addsite", {site})), QString("struct{code=int:0}"));

    // Through several refused logins, every change is heard and "/" and the
    // online sites are looked at again and again: W is never among them.
    QStringList notifications;
    QDeadlineTimer const deadline(20000);
    while (attempts.count() < 4 && !deadline.hasExpired()) {
        iProbe->clear();
        iProbe->post(call("notificationrequest", {array({})}));
        iProbe->post(call("dir", {str("/")}));
        iProbe->post(call("getonlinesites"));
        QVERIFY(iProbe->waitForReplies(3));
        notifications << iProbe->replies().at(0);
        QCOMPARE(iProbe->replies().at(1), siteBEntry());
        QCOMPARE(iProbe->replies().at(2), QString("list[int:1]"));
        // The handler answers these at once; the logins go on meanwhile.
        QTest::qWait(10);
    }
    QVERIFY(attempts.count() >= 4);
    for (QString const& changes : std::as_const(notifications))
        QVERIFY2(!changes.contains("onlinesites"), qPrintable(changes));
    QCOMPARE(iProbe->ask(call("removesite", {num(2)})), QString("struct{code=int:0}"));
}

QTEST_GUILESS_MAIN(TestAdminEndToEnd)
#include "tst_adminendtoend.moc"
