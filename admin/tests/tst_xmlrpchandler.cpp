/*
 * Runs XML-RPC request documents through a node's admin handler and compares the replies, rendered
 * as short text such as "list[]", with the expected ones. Most cases are rows of one table:
 * methodTable_data lists requests and replies, and methodTable plays a row against a node of its
 * own and, for some rows, asks once more after a restart to see what was stored. The remaining
 * tests cover what a table cannot express: stored passwords, the order of replies, change polls
 * that stay open until something happens, and a site that stops answering. Every test builds its
 * own AdminNode, so ids start at 1 and no state passes from one test to another.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "servercontroller.h"
#include "settings/client.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"
#include "testsupport/adminnode.h"
#include "testsupport/adminxml.h"
#include "testsupport/handlerprobe.h"
#include "testsupport/silentpeer.h"
#include "xmlrpc/xmlrpcstringcodec.h"

using namespace AdminXml;

namespace {
// The fault answers a document that is no method call, or a call whose name, parameter count or
// parameter types match no method. A matching call whose struct or array has bad contents gets
// KWrongParameters instead, and one with well-formed values that cannot be carried out gets
// KFailed.
const char KWrongRequest[] = "fault{2:Unknown request or parameters of wrong type}";
const char KOk[] = "struct{code=int:0}";
const char KFailed[] = "struct{code=int:1}";
// Example: pausedownload with a string gets the fault, while adduser with a struct that lacks
// "password" gets this code.
const char KWrongParameters[] = "struct{code=int:2}";
// Stands for the node's peer port in a request's int value.
const int KPortMarker = -424242;

// Without an "id" member, adduser creates an account; userWithId adds the member, which turns the
// same call into an edit.
QByteArray user(QString const& aName, QString const& aPassword)
{
    return record({{"username", str(aName)}, {"password", str(aPassword)}});
}

// The id arrives as an encoded value rather than an int, so that a row can also send one of the
// wrong type, such as str("1").
QByteArray userWithId(QString const& aName, QString const& aPassword, QByteArray const& aId)
{
    return record({{"username", str(aName)}, {"password", str(aPassword)}, {"id", aId}});
}

// The password "sitepw" is fixed here because the password test looks for exactly this text in
// replies and in the stored site.
QByteArray site(QString const& aName, int aPort)
{
    return record({{"name", str(aName)},
                   {"address", str("127.0.0.1")},
                   {"port", num(aPort)},
                   {"username", str("u")},
                   {"password", str("sitepw")}});
}

// The reply expected for a site made by site(): the same members, but with an empty password and
// the id the node assigned. The arg() calls are chained, so the name must not itself contain a
// marker such as %2.
QString siteReply(QString const& aName, int aPort, int aId)
{
    return QStringLiteral("struct{name=string:\"%1\",address=string:\"127.0.0.1\",port=int:%2,"
                          "username=string:\"u\",password=string:\"\",id=int:%3}")
        .arg(aName)
        .arg(aPort)
        .arg(aId);
}

QByteArray share(QString const& aPath)
{
    return record({{"localpath", str(aPath)}});
}

// The port is an int on the wire, so a row that needs the node's real port passes KPortMarker,
// which forNode later replaces.
QByteArray properties(int aPort, QString const& aDownloadPath)
{
    return record({{"port", num(aPort)}, {"downloadpath", str(aDownloadPath)}});
}

// The placeholders %DIR% (the node's directory) and the port marker, in a
// request document or an expected reply.
QByteArray forNode(QByteArray aText, AdminNode& aNode)
{
    // Inside a request the placeholder stands in its encoded form, so the search text is encoded
    // as well; a plain %DIR% might not be found. The directory is encoded too, so that the handler
    // decodes it back to the real path.
    aText.replace(XMLRPCStringCodec::encode(QStringLiteral("%DIR%")),
                  XMLRPCStringCodec::encode(aNode.dir()));
    // Works on the decimal text: "-424242" in the document becomes, say, "4001". A request without
    // the marker stays as it was.
    aText.replace(QByteArray::number(KPortMarker), QByteArray::number(aNode.peerPort()));
    return aText;
}

QString forNode(QString aText, AdminNode& aNode)
{
    // Expected replies are compared as decoded text, so nothing is encoded here, and the port can
    // have a readable placeholder because it is not built through num().
    aText.replace(QStringLiteral("%DIR%"), aNode.dir());
    aText.replace(QStringLiteral("%PORT%"), QString::number(aNode.peerPort()));
    return aText;
}
} // namespace

// Qt Test runs the private slots as tests and calls methodTable once for each row that
// methodTable_data adds, pairing the two by name. A new data function must therefore keep the
// "_data" suffix.
class TestXMLRPCHandler : public QObject
{
    Q_OBJECT

private slots:
    void methodTable_data();
    void methodTable();

    void passwordsNeverLeaveAndEmptyEditsKeepThem();

    void repliesFollowRequestOrder();
    void parkedPollIsAnsweredEmptyBeforeNextRequest();
    void pollGetsChangeNamesOnceInOrderOfFirstChange();
    void changeAnswersParkedPollAtOnce();
    void refusedPollIsNotParked();
    void documentWithoutCallIsAnsweredAfterParkedPoll();
    void listingOfASilentSiteEndsWithinTheIdleLimit();
};

// Rows are built before any node exists, so paths and ports that depend on the node are written as
// placeholders and filled in by methodTable. The column names and types must match the QFETCH
// lines there.
void TestXMLRPCHandler::methodTable_data()
{
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QStringList>("replies");
    // A request asked after the node has restarted, and its reply; none when empty.
    QTest::addColumn<QByteArray>("afterRestart");
    QTest::addColumn<QString>("afterRestartReply");

    QString const alice = "list[struct{username=string:\"alice\",password=string:\"\",id=int:1}]";

    QTest::newRow("getusers on a fresh node is an empty array")
        << QList<QByteArray>{call("getusers")} << QStringList{"list[]"} << QByteArray()
        << QString();
    QTest::newRow("adduser is stored and listed without a secret")
        << QList<QByteArray>{call("adduser", {user("alice", "secret")}), call("getusers")}
        << QStringList{KOk, alice} << call("getusers") << alice;
    QTest::newRow("adduser without a password member is wrong parameters")
        << QList<QByteArray>{call("adduser", {record({{"username", str("alice")}})}),
                             call("getusers")}
        << QStringList{KWrongParameters, "list[]"} << QByteArray() << QString();
    QTest::newRow("adduser with a string id is wrong parameters")
        << QList<QByteArray>{call("adduser", {userWithId("alice", "pw", str("1"))}),
                             call("getusers")}
        << QStringList{KWrongParameters, "list[]"} << QByteArray() << QString();
    // Id 7 cannot exist on a fresh node. The list that follows shows that an unknown id is not
    // treated as a request to add.
    QTest::newRow("adduser naming an unknown id fails and creates nothing")
        << QList<QByteArray>{call("adduser", {userWithId("alice", "pw", num(7))}), call("getusers")}
        << QStringList{KFailed, "list[]"} << QByteArray() << QString();
    // The first account gets id 1, so the second call renames alice to bob. The list must hold one
    // entry with the same id, not two.
    QTest::newRow("adduser with an id edits that account")
        << QList<QByteArray>{call("adduser", {user("alice", "pw")}),
                             call("adduser", {userWithId("bob", "", num(1))}), call("getusers")}
        << QStringList{KOk, KOk,
                       "list[struct{username=string:\"bob\",password=string:\"\",id=int:1}]"}
        << QByteArray() << QString();
    QTest::newRow("removeuser of an unknown id fails")
        << QList<QByteArray>{call("removeuser", {num(3)})} << QStringList{KFailed} << QByteArray()
        << QString();
    // 4294967297 is 2^32 + 1 and would become 1, alice's id, if it were cut to 32 bits;
    // -2147483649 is one below the smallest 32-bit value. The final getusers shows that alice
    // survived. The values are written as raw XML because num() is used with ints, which cannot
    // hold them.
    QTest::newRow("an id past 32 bits gets the fault, in order, and removes nothing")
        << QList<QByteArray>{call("adduser", {user("alice", "pw")}),
                             call("removeuser", {QByteArray("<int>4294967297</int>")}),
                             call("removeuser", {QByteArray("<i4>-2147483649</i4>")}),
                             call("getusers")}
        << QStringList{KOk, KWrongRequest, KWrongRequest, alice} << QByteArray() << QString();
    // Asking again after the restart shows that the removal reached the stored settings and not
    // just the running node.
    QTest::newRow("removeuser removes the account for good")
        << QList<QByteArray>{call("adduser", {user("alice", "pw")}), call("removeuser", {num(1)}),
                             call("getusers")}
        << QStringList{KOk, KOk, "list[]"} << call("getusers") << QString("list[]");

    QTest::newRow("addsite without id adds a site listed without its password")
        << QList<QByteArray>{call("addsite", {site("B", 1)}), call("getsites")}
        << QStringList{KOk, "list[" + siteReply("B", 1, 1) + "]"} << call("getsites")
        << QString("list[" + siteReply("B", 1, 1) + "]");
    QTest::newRow("addsite reads members in any order")
        << QList<QByteArray>{call("addsite", {record({{"password", str("pw")},
                                                      {"port", num(1)},
                                                      {"username", str("u")},
                                                      {"address", str("127.0.0.1")},
                                                      {"name", str("B")}})}),
                             call("getsites")}
        << QStringList{KOk, "list[" + siteReply("B", 1, 1) + "]"} << QByteArray() << QString();
    // The other members are all valid, so the unknown id 9 is the one reason for the failure.
    QTest::newRow("addsite naming an unknown id fails and creates nothing")
        << QList<QByteArray>{call("addsite", {record({{"name", str("B")},
                                                      {"address", str("127.0.0.1")},
                                                      {"port", num(1)},
                                                      {"username", str("u")},
                                                      {"password", str("pw")},
                                                      {"id", num(9)}})}),
                             call("getsites")}
        << QStringList{KFailed, "list[]"} << QByteArray() << QString();
    // The call itself matches, since it passes one struct; the wrong type sits inside it. That is
    // why the reply is code 2 and not the fault.
    QTest::newRow("addsite with a string port is wrong parameters")
        << QList<QByteArray>{call("addsite", {record({{"name", str("B")},
                                                      {"address", str("127.0.0.1")},
                                                      {"port", str("1")},
                                                      {"username", str("u")},
                                                      {"password", str("pw")}})}),
                             call("getsites")}
        << QStringList{KWrongParameters, "list[]"} << QByteArray() << QString();
    // Name and port change while the id stays 1, and the edited values must also be there after a
    // restart.
    QTest::newRow("addsite with an id edits that site")
        << QList<QByteArray>{call("addsite", {site("B", 1)}),
                             call("addsite", {record({{"name", str("C")},
                                                      {"address", str("127.0.0.1")},
                                                      {"port", num(2)},
                                                      {"username", str("u")},
                                                      {"password", str("")},
                                                      {"id", num(1)}})}),
                             call("getsites")}
        << QStringList{KOk, KOk, "list[" + siteReply("C", 2, 1) + "]"} << call("getsites")
        << QString("list[" + siteReply("C", 2, 1) + "]");
    QTest::newRow("removesite of an unknown id fails")
        << QList<QByteArray>{call("removesite", {num(4)})} << QStringList{KFailed} << QByteArray()
        << QString();

    QString const sharedFolder = "list[struct{localpath=string:\"%DIR%/share\",id=int:1}]";
    QTest::newRow("addshare of an existing absolute folder publishes it")
        << QList<QByteArray>{call("addshare", {share("%DIR%/share")}), call("getshares")}
        << QStringList{KOk, sharedFolder} << call("getshares") << sharedFolder;
    // A folder called "share" does exist in the node's directory, so it is the relative form of
    // the path that is refused.
    QTest::newRow("addshare of a relative path fails")
        << QList<QByteArray>{call("addshare", {share("share")}), call("getshares")}
        << QStringList{KFailed, "list[]"} << QByteArray() << QString();
    QTest::newRow("addshare of a missing folder fails")
        << QList<QByteArray>{call("addshare", {share("%DIR%/nothing")})} << QStringList{KFailed}
        << QByteArray() << QString();
    // The file is created by methodTable before the requests are sent; a path that exists is not
    // enough, it has to be a folder.
    QTest::newRow("addshare of a file fails")
        << QList<QByteArray>{call("addshare", {share("%DIR%/share/file.txt")})}
        << QStringList{KFailed} << QByteArray() << QString();
    // The struct carries a valid folder under the name "path", which does not stand in for the
    // required "localpath".
    QTest::newRow("addshare without localpath is wrong parameters")
        << QList<QByteArray>{call("addshare", {record({{"path", str("%DIR%/share")}})})}
        << QStringList{KWrongParameters} << QByteArray() << QString();
    QTest::newRow("removeshare of an unknown id fails")
        << QList<QByteArray>{call("removeshare", {num(5)})} << QStringList{KFailed} << QByteArray()
        << QString();

    QString const props = "struct{port=int:%PORT%,downloadpath=string:\"%DIR%/downloads/\"}";
    QTest::newRow("getserverproperties answers the port and the download folder")
        << QList<QByteArray>{call("getserverproperties")} << QStringList{props} << QByteArray()
        << QString();
    // The new folder in the same call must not be applied either: a refused port leaves both
    // properties as they were. Ports 0 and 65536 lie just outside the range 1 to 65535.
    QTest::newRow("setserverproperties with port 0 fails and changes nothing")
        << QList<QByteArray>{call("setserverproperties", {properties(0, "/elsewhere/")}),
                             call("getserverproperties")}
        << QStringList{KFailed, props} << QByteArray() << QString();
    QTest::newRow("setserverproperties with port 65536 fails")
        << QList<QByteArray>{call("setserverproperties", {properties(65536, "/elsewhere/")})}
        << QStringList{KFailed} << QByteArray() << QString();
    QString const moved = "struct{port=int:%PORT%,downloadpath=string:\"%DIR%/elsewhere/\"}";
    // The marker becomes the node's current port, so the call is valid and the folder is the one
    // value that changes.
    QTest::newRow("setserverproperties with a new download folder keeps it")
        << QList<QByteArray>{call("setserverproperties",
                                  {properties(KPortMarker, "%DIR%/elsewhere/")}),
                             call("getserverproperties")}
        << QStringList{KOk, moved} << call("getserverproperties") << moved;
    QTest::newRow("setserverproperties without downloadpath is wrong parameters")
        << QList<QByteArray>{call("setserverproperties", {record({{"port", num(1)}})})}
        << QStringList{KWrongParameters} << QByteArray() << QString();

    QTest::newRow("getdownloads on a fresh node is an empty array")
        << QList<QByteArray>{call("getdownloads")} << QStringList{"list[]"} << QByteArray()
        << QString();
    // canceldownload takes an int and a boolean; with the int alone it would get the fault instead
    // of code 1, as a later row shows.
    QTest::newRow("pause, resume and cancel of an unknown download fail")
        << QList<QByteArray>{call("pausedownload", {num(1)}), call("resumedownload", {num(1)}),
                             call("canceldownload", {num(1), boolean(false)})}
        << QStringList{KFailed, KFailed, KFailed} << QByteArray() << QString();
    // The empty list shows that the refused path was not queued.
    QTest::newRow("download of a path with a dot-dot element fails")
        << QList<QByteArray>{call("download", {str("/B/../etc/passwd")}), call("getdownloads")}
        << QStringList{KFailed, "list[]"} << QByteArray() << QString();

    // No site S is connected, so the first download stays queued with nothing transferred, and the
    // second request finds it there. The local path repeats the remote one below the download
    // folder. Sizes come back as strings, while status, speed and id are ints.
    QTest::newRow("a second download of the same file fails while the first waits")
        << QList<QByteArray>{call("download", {str("/S/film.mkv")}),
                             call("download", {str("/S/film.mkv")}), call("getdownloads")}
        << QStringList{KOk, KFailed,
                       "list[struct{localpath=string:\"%DIR%/downloads/S/film.mkv\","
                       "remotepath=string:\"/S/film.mkv\",size=string:\"0\","
                       "downloadedsize=string:\"0\",status=int:0,speed=int:0,id=int:1}]"}
        << QByteArray() << QString();

    QTest::newRow("getonlinesites with no site connected is an empty array")
        << QList<QByteArray>{call("getonlinesites")} << QStringList{"list[]"} << QByteArray()
        << QString();
    QTest::newRow("StopServer then StartServer")
        << QList<QByteArray>{call("StopServer"), call("StartServer")} << QStringList{KOk, KOk}
        << QByteArray() << QString();
    QTest::newRow("dir of the root with no site connected is an empty array")
        << QList<QByteArray>{call("dir", {str("/")})} << QStringList{"list[]"} << QByteArray()
        << QString();

    // In turn: wrong letter case, a surplus parameter, a string for an int, a slot that every
    // QObject has but the table does not offer, a missing boolean, a missing path, and a string
    // where an array is expected. The last call is valid and shows that the handler still answers.
    QTest::newRow("calls outside the method table get the fault and the handler goes on")
        << QList<QByteArray>{call("GetUsers"),
                             call("getusers", {num(1)}),
                             call("pausedownload", {str("1")}),
                             call("deleteLater"),
                             call("canceldownload", {num(1)}),
                             call("dir"),
                             call("notificationrequest", {str("users")}),
                             call("getusers")}
        << QStringList{KWrongRequest, KWrongRequest, KWrongRequest, KWrongRequest,
                       KWrongRequest, KWrongRequest, KWrongRequest, "list[]"}
        << QByteArray() << QString();
    // The 1 stands in the value without a type element, so it does not pass as the int that
    // removeuser takes.
    QTest::newRow("a null parameter gets the fault")
        << QList<QByteArray>{"<methodCall><methodName>removeuser</methodName><params><param>"
                             "<value>1</value></param></params></methodCall>"}
        << QStringList{KWrongRequest} << QByteArray() << QString();
    // The array matches the method's parameter type, so the call is accepted as such; its int
    // element is then rejected with code 2.
    QTest::newRow("notificationrequest with an int element is wrong parameters")
        << QList<QByteArray>{call("notificationrequest", {array({str("users"), num(1)})})}
        << QStringList{KWrongParameters} << QByteArray() << QString();
    // A response document, a cut-off call and plain text each use up one reply, so the answer to
    // getshares must come fourth.
    QTest::newRow("documents without a method call get the fault, in order")
        << QList<QByteArray>{"<methodResponse><params/></methodResponse>", "<methodCall><method",
                             "not xml at all", call("getshares")}
        << QStringList{KWrongRequest, KWrongRequest, KWrongRequest, "list[]"} << QByteArray()
        << QString();
}

// Sends all requests of a row without waiting in between, so each row also checks that replies
// keep the order of the requests.
void TestXMLRPCHandler::methodTable()
{
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QStringList, replies);
    QFETCH(QByteArray, afterRestart);
    QFETCH(QString, afterRestartReply);

    AdminNode node;
    // The folder and the empty file are what the addshare rows refer to; they must exist before
    // the first request is posted.
    QVERIFY(QDir(node.dir()).mkpath("share"));
    QFile file(node.dir() + "/share/file.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    HandlerProbe probe(node.controller());
    for (QByteArray const& request : requests)
        probe.post(forNode(request, node));
    // Some replies arrive later than the post that caused them, so the test waits for the expected
    // number before it compares the whole list.
    QVERIFY(probe.waitForReplies(replies.count()));
    QStringList expected;
    for (QString const& reply : replies)
        expected << forNode(reply, node);
    QCOMPARE(probe.replies(), expected);

    if (afterRestart.isEmpty())
        return;
    // The first probe is dropped before the restart, and a new one is made from the controller the
    // node has afterwards. The placeholders are filled in again at that point too, so the port is
    // the one in use after the restart.
    probe.drop();
    node.restart();
    HandlerProbe afterwards(node.controller());
    QCOMPARE(afterwards.ask(forNode(afterRestart, node)), forNode(afterRestartReply, node));
}

void TestXMLRPCHandler::passwordsNeverLeaveAndEmptyEditsKeepThem()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    QCOMPARE(probe.ask(call("adduser", {user("alice", "secret")})), QString(KOk));
    QCOMPARE(probe.ask(call("addsite", {site("B", 1)})), QString(KOk));

    QString const users = probe.ask(call("getusers"));
    QString const sites = probe.ask(call("getsites"));
    // Neither the password nor the mark of its derived form may show up in the listing.
    QVERIFY(!users.contains("secret") && !users.contains("pbkdf2"));
    QVERIFY(!sites.contains("sitepw"));
    QFile settings(node.dir() + "/settings.ini");
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains("secret"));

    // Edits without a password keep the stored one; a new one replaces it.
    QCOMPARE(probe.ask(call("adduser", {userWithId("alicia", "", num(1))})), QString(KOk));
    Client const edited = node.controller().getUsers()->first();
    QCOMPARE(edited.Username(), QString("alicia"));
    QVERIFY(edited.IsPasswordEqual("secret"));
    QCOMPARE(probe.ask(call("adduser", {userWithId("alicia", "other", num(1))})), QString(KOk));
    QVERIFY(node.controller().getUsers()->first().IsPasswordEqual("other"));
    QVERIFY(!node.controller().getUsers()->first().IsPasswordEqual("secret"));

    // Ids are shared between accounts and sites: alice took 1, so site B has 2. The port goes from
    // 1 to 3 to show that the edit took place although the password was left empty.
    QByteArray const editedSite = record({{"name", str("B")},
                                          {"address", str("127.0.0.1")},
                                          {"port", num(3)},
                                          {"username", str("u")},
                                          {"password", str("")},
                                          {"id", num(2)}});
    QCOMPARE(probe.ask(call("addsite", {editedSite})), QString(KOk));
    QCOMPARE(node.controller().getSites()->first().password(), QString("sitepw"));
    QCOMPARE(node.controller().getSites()->first().port(), 3);
}

// Four requests go out at once, and the replies tell whether they ran one after another: the first
// list must be empty, the second must show alice, and removing id 1 succeeds only once her account
// exists.
void TestXMLRPCHandler::repliesFollowRequestOrder()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    probe.post(call("getusers"));
    probe.post(call("adduser", {user("alice", "pw")}));
    probe.post(call("getusers"));
    probe.post(call("removeuser", {num(1)}));
    // The new account's password form is derived off the server thread; the
    // requests behind it wait for its reply.
    QTRY_COMPARE_WITH_TIMEOUT(
        probe.replies(),
        QStringList({"list[]", KOk,
                     "list[struct{username=string:\"alice\",password=string:\"\",id=int:1}]", KOk}),
        10000);
}

// With no change to report, the poll gets no reply at first. The next request ends it with an
// empty list and then gets its own answer, so two replies are present as soon as the second post
// returns.
void TestXMLRPCHandler::parkedPollIsAnsweredEmptyBeforeNextRequest()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    probe.post(call("notificationrequest", {array({})}));
    QVERIFY(probe.replies().isEmpty());
    probe.post(call("getsites"));
    QCOMPARE(probe.replies(), QStringList({"list[]", "list[]"}));
}

void TestXMLRPCHandler::pollGetsChangeNamesOnceInOrderOfFirstChange()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    // The changes come as users, sites, users, and the poll reports "users" once, in the place of
    // its first change. The id -1 marks a new entry, as opposed to an edit.
    node.controller().addUser(Client("alice", "pw", -1));
    node.controller().addSite(SiteInfo("B", "127.0.0.1", "u", "pw", 1, -1));
    node.controller().addUser(Client("bob", "pw", -1));
    QVERIFY(probe.replies().isEmpty());
    // The poll names just "users", yet "sites" is reported too: the names sent with the poll do
    // not filter the answer.
    QCOMPARE(probe.ask(call("notificationrequest", {array({str("users")})})),
             QString("list[string:\"users\",string:\"sites\"]"));
    // The names were delivered: the next poll waits for the next change.
    probe.post(call("notificationrequest", {array({})}));
    // The one reply counted is that of the first poll, since replies() keeps what ask() received;
    // the second poll is still waiting.
    QCOMPARE(probe.replies().count(), 1);
}

void TestXMLRPCHandler::changeAnswersParkedPollAtOnce()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    HandlerProbe other(node.controller());
    probe.post(call("notificationrequest", {array({})}));
    other.post(call("notificationrequest", {array({})}));
    QVERIFY(probe.replies().isEmpty());

    // A change made through another connection reaches every parked poll.
    HandlerProbe editor(node.controller());
    QCOMPARE(editor.ask(call("adduser", {user("alice", "pw")})), QString(KOk));
    // Compared without waiting: both polls must have been answered by the time the editor has its
    // own reply.
    QCOMPARE(probe.replies(), QStringList{"list[string:\"users\"]"});
    QCOMPARE(other.replies(), QStringList{"list[string:\"users\"]"});
}

// If the refused poll had been kept open, adding alice would answer it a second time; the count of
// 1 shows that it was not.
void TestXMLRPCHandler::refusedPollIsNotParked()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    QCOMPARE(probe.ask(call("notificationrequest", {array({num(1)})})), QString(KWrongParameters));
    node.controller().addUser(Client("alice", "pw", -1));
    QCOMPARE(probe.replies().count(), 1);
}

// Even a document that cannot be read as a call ends the waiting poll first. The fault in second
// place tells the two replies apart.
void TestXMLRPCHandler::documentWithoutCallIsAnsweredAfterParkedPoll()
{
    AdminNode node;
    HandlerProbe probe(node.controller());
    probe.post(call("notificationrequest", {array({})}));
    probe.post("<methodCall><methodName>getusers</methodName>");
    QCOMPARE(probe.replies(), QStringList({"list[]", KWrongRequest}));
}

void TestXMLRPCHandler::listingOfASilentSiteEndsWithinTheIdleLimit()
{
    // A site that accepts the login and then answers nothing at all.
    SilentPeer peer(SilentPeer::EAfterLogin);
    QVERIFY(peer.Start());
    AdminNode node;
    // The limits have to run out within the 15000 ms that the test later waits for the two
    // replies.
    node.controller().engine().GetSiteManager()->SetSessionTimeLimits(5000, 2000);
    QVERIFY(node.controller().addSite(SiteInfo(QStringLiteral("Silent"), QStringLiteral("127.0.0.1"),
                                               QStringLiteral("u"), QStringLiteral("pw"), peer.port(), -1)));
    HandlerProbe probe(node.controller());
    // Listed as soon as its login is accepted.
    QTRY_VERIFY_WITH_TIMEOUT(probe.ask(call("dir", {str("/")})).contains("Silent"), 10000);
    // The check above sends a new request on each attempt, so an unknown number of replies has
    // piled up; they must go before replies are counted below.
    probe.clear();

    // The listing waits for the site's answer, and the request behind it for
    // the listing, until the browsing session gives up on the silent peer.
    probe.post(call("dir", {str("/Silent/")}));
    probe.post(call("getonlinesites"));
    QVERIFY(probe.waitForReplies(2, 15000));
    // A listing that was given up ends as an empty array, not as a fault. The second reply matters
    // by its arrival alone, which shows that the queue moved on.
    QCOMPARE(probe.replies().first(), QString("list[]"));
}

// Starts a QCoreApplication, which supplies the event loop for sockets and timers without needing
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestXMLRPCHandler)
#include "tst_xmlrpchandler.moc"
