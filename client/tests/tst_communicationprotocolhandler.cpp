/*
 * Runs a CommunicationProtocolHandler over a real link to a fake server in the same process, and
 * checks both the requests that arrive there and the signals that the replies cause. A connected
 * handler sends its notification poll by itself, so request 0 is that poll and a test's own
 * requests start at index 1. Replies carry no name of their request: the handler pairs them with
 * its pending requests in the order of sending. Several tests lean on this and send one more
 * request as a marker, whose signal shows that the reply before it has been dealt with.
 */
#include <QtTest>

#include <functional>

#include "communicationprotocolhandler.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "xmlrpcvalues.h"

using namespace XMLRPCValues;

using Call = std::function<void(CommunicationProtocolHandler&)>;
// QtTest keeps the cells of a data table as QVariant, so the function type of the "call" column is
// declared as a metatype. The macro has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(Call)

namespace {
// 4294967301: cut to 32 bits it would read as 5, so a size that passes through a 32-bit integer
// anywhere shows up as a wrong record.
const quint64 KBeyond32Bits = (quint64(1) << 32) + 5;

// A protocol handler on a link to a fake server.
struct Client
{
    // Declared first and therefore destroyed last: members go in reverse order, so the server
    // still exists while the handler is torn down.
    FakeAdminServer iServer;
    CommunicationProtocolHandler iHandler;
    ServerConnectionHandler* iLink = new ServerConnectionHandler(nullptr);

    // Binds the link before it connects, so the handler sees the connection come up and sends its
    // poll then. The opposite order has its own test, bindingAConnectedLinkStartsThePoll().
    Client() { iHandler.setServerConnection(iLink); }

    // Connects and waits until the first request, the poll, has arrived.
    bool connect()
    {
        // Can be called again after a drop, but the requests recorded so far must be cleared
        // first: otherwise the wait for one request is met at once by an old one.
        iServer.connectClient(*iLink);
        return QTest::qWaitFor([&] { return iLink->isConnected(); }, 10000) &&
               iServer.waitForRequests(1);
    }
};

// Appends to the caller's struct and also returns a value made from the struct as it is after this
// member. downloadWith() ignores the returned value, because it still changes members afterwards.
GenericParameterPtr member(GenericParameterStruct& aStruct, const char* aName,
                           const GenericParameterPtr& aValue)
{
    aStruct.append(NamedGenericParameter(QLatin1String(aName), aValue));
    return structValue(aStruct);
}

// A reply whose result is an array of the given values.
QByteArray arrayReply(const QList<GenericParameterPtr>& aElements)
{
    GenericParameterList list;
    list.append(aElements);
    return FakeReplies::value(listValue(list));
}

// A download struct with one member replaced (or added) by another value.
GenericParameterPtr downloadWith(const char* aName, const GenericParameterPtr& aValue)
{
    // The values are those of KDownload, and the two must be changed together. Both sizes travel
    // as decimal strings, since an XML-RPC int has just 32 bits, while id, status and speed travel
    // as ints.
    GenericParameterStruct download;
    member(download, "id", intValue(4));
    member(download, "localpath", stringValue("/l/f"));
    member(download, "remotepath", stringValue("/s/f"));
    member(download, "size", stringValue("100"));
    member(download, "downloadedsize", stringValue("10"));
    member(download, "status", intValue(2));
    member(download, "speed", intValue(300));
    for (NamedGenericParameter& each : download.iMembers) {
        // The values are exchanged in place, so the order of the members stays the same whichever
        // one is replaced.
        if (each.iName == QLatin1String(aName))
            each.iParameter = aValue;
    }
    return structValue(download);
}

// What the handler must make of the unchanged struct of downloadWith(): the strings "100" and "10"
// become the numbers 100 and 10.
const UIDownload KDownload{4, "/l/f", "/s/f", 100, 10, 2, 300};

// Global because a Qt message handler is a plain function pointer and can't capture a list of the
// test. The test that uses it clears it first.
QStringList sLoggedLines;
void recordLine(QtMsgType, const QMessageLogContext&, const QString& aMessage)
{
    sLoggedLines << aMessage;
}
} // namespace

// The tests build their own server, link and handler, so none depends on what another one left
// pending. A slot whose name ends in _data fills the table for the test of the same name, which
// then runs once per row.
class TestCommunicationProtocolHandler : public QObject
{
    Q_OBJECT

private slots:
    void requestDocuments_data();
    void requestDocuments();
    void requestsWhileNotConnectedAreDropped();
    void bindingAConnectedLinkStartsThePoll();
    void twoRepliesInARow();
    void replyKinds_data();
    void replyKinds();
    void serverPropertiesFault();
    void replyWithNothingPendingIsDropped();
    void notifications_data();
    void notifications();
    void downloadRecords_data();
    void downloadRecords();
    void everyListKindFillsItsRecords();
    void listingKeepsThePathItAskedFor();
    void droppedLinkEmptiesTheQueue();
    void noRequestOrReplyBodyIsLogged();
};

// A row holds the call to make and the request it must produce, in the notation of
// FakeAdminServer::Request::text(). That notation names the type of each value, so an int sent as
// a string fails the row too.
void TestCommunicationProtocolHandler::requestDocuments_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("request");
    // Bytes the body must hold, where the encoding on the wire is the point.
    QTest::addColumn<QByteArray>("wire");

    // The percent sign must be escaped as well as the space. The name holds a literal %20, which
    // travels as %2520 and decodes to %20 again; sent bare it would decode to a space and name
    // another file.
    QTest::newRow("dir, a path with spaces and %")
        << Call([](auto& h) { h.getDir("/site/a b%20c/"); })
        << QString("dir(string:\"/site/a b%20c/\")")
        << QByteArray("<string>/site/a%20b%2520c/</string>");
    QTest::newRow("download") << Call([](auto& h) { h.startDownload("/site/f"); })
                              << QString("download(string:\"/site/f\")") << QByteArray();
    // The one row that pins a whole call, from methodCall to its end tag, so a change in how the
    // document is built shows here even if it still parses to the same request.
    QTest::newRow("pausedownload")
        << Call([](auto& h) { h.pauseDownload(4); }) << QString("pausedownload(int:4)")
        << QByteArray("<methodCall><methodName>pausedownload</methodName><params><param><value>"
                      "<int>4</int></value></param></params></methodCall>");
    QTest::newRow("resumedownload") << Call([](auto& h) { h.resumeDownload(5); })
                                    << QString("resumedownload(int:5)") << QByteArray();
    // The text notation says true, and the wire form is pinned because XML-RPC writes a boolean as
    // 1 or 0.
    QTest::newRow("canceldownload, delete")
        << Call([](auto& h) { h.cancelDownload(3, true); })
        << QString("canceldownload(int:3,bool:true)") << QByteArray("<boolean>1</boolean>");
    QTest::newRow("canceldownload, keep")
        << Call([](auto& h) { h.cancelDownload(3, false); })
        << QString("canceldownload(int:3,bool:false)") << QByteArray();
    QTest::newRow("getdownloads") << Call([](auto& h) { h.getDownloads(); })
                                  << QString("getdownloads()") << QByteArray();
    QTest::newRow("getonlinesites")
        << Call([](auto& h) { h.getOnlineSites(); }) << QString("getonlinesites()") << QByteArray();
    QTest::newRow("getsites") << Call([](auto& h) { h.settingGetSites(); }) << QString("getsites()")
                              << QByteArray();
    QTest::newRow("getusers") << Call([](auto& h) { h.settingGetUsers(); }) << QString("getusers()")
                              << QByteArray();
    QTest::newRow("getshares") << Call([](auto& h) { h.settingGetShares(); })
                               << QString("getshares()") << QByteArray();
    QTest::newRow("getserverproperties") << Call([](auto& h) { h.settingGetServerProperties(); })
                                         << QString("getserverproperties()") << QByteArray();
    // An id of -1 means a new site, and the struct then has no id member at all. The update rows
    // below differ by the id member at the end.
    QTest::newRow("addsite, new")
        << Call([](auto& h) { h.settingAddSite("n", "host", 25001, "u", "p", -1); })
        << QString("addsite(struct{name=string:\"n\",address=string:\"host\",port=int:25001,"
                   "username=string:\"u\",password=string:\"p\"})")
        << QByteArray();
    QTest::newRow("addsite, update 7")
        << Call([](auto& h) { h.settingAddSite("n", "host", 25001, "u", "", 7); })
        << QString("addsite(struct{name=string:\"n\",address=string:\"host\",port=int:25001,"
                   "username=string:\"u\",password=string:\"\",id=int:7})")
        << QByteArray();
    // 0 is an id like any other: just -1 stands for a new site. A check such as "id > 0" in the
    // handler would turn this update into an addition.
    QTest::newRow("addsite, update 0")
        << Call([](auto& h) { h.settingAddSite("n", "h", 1, "u", "p", 0); })
        << QString("addsite(struct{name=string:\"n\",address=string:\"h\",port=int:1,"
                   "username=string:\"u\",password=string:\"p\",id=int:0})")
        << QByteArray();
    QTest::newRow("removesite") << Call([](auto& h) { h.settingRemoveSite(2); })
                                << QString("removesite(int:2)") << QByteArray();
    // Users follow the same rule as sites: -1 leaves the id out, and 3 in the next row is sent as
    // id=int:3.
    QTest::newRow("adduser, new") << Call([](auto& h) {
        h.settingAddUser("u", "pw", -1);
    }) << QString("adduser(struct{username=string:\"u\",password=string:\"pw\"})")
                                  << QByteArray();
    QTest::newRow("adduser, update 3")
        << Call([](auto& h) { h.settingAddUser("u", "", 3); })
        << QString("adduser(struct{username=string:\"u\",password=string:\"\",id=int:3})")
        << QByteArray();
    QTest::newRow("removeuser") << Call([](auto& h) { h.settingRemoveUser(3); })
                                << QString("removeuser(int:3)") << QByteArray();
    QTest::newRow("addshare") << Call([](auto& h) { h.settingAddShare("/srv/a b"); })
                              << QString("addshare(struct{localpath=string:\"/srv/a b\"})")
                              << QByteArray();
    QTest::newRow("removeshare") << Call([](auto& h) { h.settingRemoveShare(9); })
                                 << QString("removeshare(int:9)") << QByteArray();
    // The call takes the path first and the port second, yet the struct must list the port first.
    // The comparison is on the whole text, so the order of members counts.
    QTest::newRow("setserverproperties, port first")
        << Call([](auto& h) { h.settingSetServerProperties("/d/", 25010); })
        << QString("setserverproperties(struct{port=int:25010,downloadpath=string:\"/d/\"})")
        << QByteArray();
    // Calls the poll by hand, as a second one behind the automatic poll. The list is compared
    // whole, so both the five names and their order are fixed.
    QTest::newRow("notificationrequest")
        << Call([](auto& h) { h.getNotification(); })
        << QString("notificationrequest(list[string:\"users\",string:\"shares\","
                   "string:\"downloads\",string:\"sites\",string:\"onlinesites\"])")
        << QByteArray();
}

void TestCommunicationProtocolHandler::requestDocuments()
{
    QFETCH(Call, call);
    QFETCH(QString, request);
    QFETCH(QByteArray, wire);
    Client client;
    QVERIFY(client.connect());
    call(client.iHandler);
    QVERIFY(client.iServer.waitForRequests(2));
    // Index 0 is the poll sent on connecting, hence the wait for two requests and the look at
    // index 1.
    const FakeAdminServer::Request& sent = client.iServer.requests().at(1);
    QCOMPARE(sent.text(), request);
    // text() shows the request after parsing, where an escaped and an unescaped path could look
    // alike. The raw body is therefore checked too in the rows that give wire bytes; on a failure
    // the body is printed.
    if (!wire.isEmpty())
        QVERIFY2(sent.iBody.contains(wire), sent.iBody.constData());
}

void TestCommunicationProtocolHandler::requestsWhileNotConnectedAreDropped()
{
    Client client;
    // From here on any warning fails the test, which is how "nothing is logged" is checked at the
    // level of warnings.
    QTest::failOnWarning(QRegularExpression(".*"));
    // Unbound, then bound but connecting: nothing is sent or queued, and
    // nothing is logged.
    CommunicationProtocolHandler unbound;
    unbound.settingGetSites();
    QVERIFY(!unbound.isConnected());
    client.iServer.connectClient(*client.iLink);
    // connectClient() only starts the connection, and no event loop has run since, so the link is
    // still connecting when these two calls are made.
    client.iHandler.settingGetSites();
    client.iHandler.getDir("/");

    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    // Created after the calls but before the event loop runs again, so the signal can't have been
    // missed.
    QSignalSpy connected(&client.iHandler, &CommunicationProtocolHandler::connected);
    QVERIFY(connected.wait(10000));
    QVERIFY(client.iServer.waitForRequests(1));
    // A request that was queued instead of dropped would go out once the link is up. The pause
    // gives it time to arrive, so that the poll standing alone in the list means something.
    QTest::qWait(200);
    QCOMPARE(client.iServer.methods(), QStringList({"notificationrequest"}));
    QCOMPARE(sites.count(), 0);
}

void TestCommunicationProtocolHandler::bindingAConnectedLinkStartsThePoll()
{
    FakeAdminServer server;
    auto* link = new ServerConnectionHandler(nullptr);
    server.connectClient(*link);
    // The link comes up with no handler bound to it, so its own signal for this is already past
    // when the handler gets the link.
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000);
    CommunicationProtocolHandler handler;
    QSignalSpy connected(&handler, &CommunicationProtocolHandler::connected);
    handler.setServerConnection(link);
    // Compared without waiting: setServerConnection() must emit connected() before it returns,
    // because a link that is already up won't announce itself again.
    QCOMPARE(connected.count(), 1);
    QVERIFY(handler.isConnected());
    QVERIFY(server.waitForRequests(1));
    QCOMPARE(server.methods(), QStringList({"notificationrequest"}));
}

void TestCommunicationProtocolHandler::twoRepliesInARow()
{
    Client client;
    // One record against two, with no value in common, so replies that were swapped, merged or
    // read twice can't pass for the right ones.
    const QList<UISite> first{{1, "a", "ha", 1, "ua", ""}};
    const QList<UISite> second{{2, "b", "hb", 2, "ub", ""}, {3, "c", "hc", 3, "uc", ""}};
    client.iServer.queueReply("getsites", FakeReplies::sites(first));
    client.iServer.queueReply("getsites", FakeReplies::sites(second));
    QVERIFY(client.connect());
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    // Both requests go out before either reply is read, so two are pending at once and the replies
    // may arrive in one piece.
    client.iHandler.settingGetSites();
    client.iHandler.settingGetSites();
    QTRY_COMPARE_WITH_TIMEOUT(sites.count(), 2, 10000);
    QCOMPARE(sites.at(0).first().value<QList<UISite>>(), first);
    QCOMPARE(sites.at(1).first().value<QList<UISite>>(), second);
}

void TestCommunicationProtocolHandler::replyKinds_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("reply");
    // Signals are named by their SIGNAL() text, so one column can hold signals with different
    // arguments. The signature must match the declaration exactly: a spy on an unknown signal just
    // warns and counts 0, which a row expecting 0 would not notice.
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("emitted");

    const QByteArray fault = FakeReplies::fault(1, "");
    // A fault in place of a list emits nothing, so a receiver isn't handed an empty list that
    // would look like "no shares".
    QTest::newRow("getshares fault")
        << Call([](auto& h) { h.settingGetShares(); }) << "getshares" << fault
        << QByteArray(SIGNAL(settingReceiveShares(QList<UIShare>))) << 0;
    // Unlike the lists, requests that change a setting emit their signal even when refused: here
    // on a fault, and in the next two rows on the result codes 1 and 2.
    QTest::newRow("addsite fault")
        << Call([](auto& h) { h.settingAddSite("n", "h", 1, "u", "p", -1); }) << "addsite" << fault
        << QByteArray(SIGNAL(settingSiteAdded())) << 1;
    QTest::newRow("removeuser code 1")
        << Call([](auto& h) { h.settingRemoveUser(5); }) << "removeuser" << FakeReplies::code(1)
        << QByteArray(SIGNAL(settingUserRemoved())) << 1;
    QTest::newRow("setserverproperties code 2")
        << Call([](auto& h) { h.settingSetServerProperties("/d/", 1); }) << "setserverproperties"
        << FakeReplies::code(2) << QByteArray(SIGNAL(settingServerPropertiesSet())) << 1;
    // downloadStarted() tells of success only: code 0 emits it, while code 1 and a fault in the
    // rows below do not.
    QTest::newRow("download code 0")
        << Call([](auto& h) { h.startDownload("/s/f"); }) << "download" << FakeReplies::code(0)
        << QByteArray(SIGNAL(downloadStarted())) << 1;
    QTest::newRow("download code 1")
        << Call([](auto& h) { h.startDownload("/s/f"); }) << "download" << FakeReplies::code(1)
        << QByteArray(SIGNAL(downloadStarted())) << 0;
    QTest::newRow("download fault") << Call([](auto& h) { h.startDownload("/s/f"); }) << "download"
                                    << fault << QByteArray(SIGNAL(downloadStarted())) << 0;
    QTest::newRow("getonlinesites")
        << Call([](auto& h) { h.getOnlineSites(); }) << "getonlinesites"
        << arrayReply({intValue(3), intValue(7)}) << QByteArray(SIGNAL(onlineSites(QList<int>)))
        << 1;
    // A code struct where an array is expected is accepted here as a refusal: no signal, but the
    // link stays up. The same kind of answer to getdownloads ends the link, as downloadRecords()
    // checks.
    QTest::newRow("getonlinesites without a site manager")
        << Call([](auto& h) { h.getOnlineSites(); }) << "getonlinesites" << FakeReplies::code(1)
        << QByteArray(SIGNAL(onlineSites(QList<int>))) << 0;
}

void TestCommunicationProtocolHandler::replyKinds()
{
    QFETCH(Call, call);
    QFETCH(QString, method);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, signal);
    QFETCH(int, emitted);
    Client client;
    // Set before connecting, so the reply is in place whenever the request arrives.
    client.iServer.setReply(method, reply);
    QVERIFY(client.connect());
    QSignalSpy spy(&client.iHandler, signal.constData());
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    call(client.iHandler);
    // A request behind it shows when the reply has been handled.
    client.iHandler.settingGetSites();
    // This also proves that the link survived the reply. Had the handler ended it, the site list
    // would never come and the wait would fail, in the rows that expect no signal too.
    QVERIFY(sites.wait(10000));
    QCOMPARE(spy.count(), emitted);
    // Looks at the arguments only where a signal is expected, since first() on an empty spy is out
    // of range.
    if (method == "getonlinesites" && emitted)
        QCOMPARE(spy.first().first().value<QList<int>>(), QList<int>({3, 7}));
}

void TestCommunicationProtocolHandler::serverPropertiesFault()
{
    Client client;
    // Queued replies are used up in turn: the first getserverproperties gets the fault, the second
    // the real values.
    client.iServer.queueReply("getserverproperties", FakeReplies::fault(1, ""));
    client.iServer.queueReply("getserverproperties",
                              FakeReplies::serverProperties({25003, "/dl/"}));
    QVERIFY(client.connect());
    QSignalSpy received(&client.iHandler,
                        &CommunicationProtocolHandler::settingServerPropertiesReceived);
    client.iHandler.settingGetServerProperties();
    client.iHandler.settingGetServerProperties();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 10000);
    // A fault is reported here as port 0 and an empty path instead of by silence, so whoever asked
    // does get an answer. The second, good reply shows that the pairing of requests and replies is
    // still in step.
    QCOMPARE(received.at(0).first().value<UIServerProperties>(), UIServerProperties({0, ""}));
    QCOMPARE(received.at(1).first().value<UIServerProperties>(),
             UIServerProperties({25003, "/dl/"}));
}

void TestCommunicationProtocolHandler::replyWithNothingPendingIsDropped()
{
    CommunicationProtocolHandler handler;
    // One expectation covers one message, so there are two of them for the two replies below.
    // QtTest fails the test if an expected message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a reply with no request pending"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a reply with no request pending"));
    QSignalSpy sites(&handler, &CommunicationProtocolHandler::settingReceiveSites);
    QSignalSpy properties(&handler, &CommunicationProtocolHandler::settingServerPropertiesReceived);
    // Reaches the slot by its name through the meta-object and runs it directly in this thread.
    // The counts below are therefore final without any waiting.
    QVERIFY(QMetaObject::invokeMethod(&handler, "receivedReply",
                                      Q_ARG(QByteArray, FakeReplies::sites({UISite()}))));
    QVERIFY(QMetaObject::invokeMethod(&handler, "receivedReply",
                                      Q_ARG(QByteArray, FakeReplies::serverProperties({1, "/"}))));
    QCOMPARE(sites.count(), 0);
    QCOMPARE(properties.count(), 0);
}

// A row gives the answer to the first poll, the requests it must lead to, in order, and whether
// the link outlives it.
void TestCommunicationProtocolHandler::notifications_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Empty when the answer ends the link.
    QTest::addColumn<QStringList>("requests");
    // True also means that the poll is renewed, since notifications() then expects one more
    // notificationrequest at the end.
    QTest::addColumn<bool>("linkKept");

    QTest::newRow("downloads and sites")
        << FakeReplies::names({"downloads", "sites"}) << QStringList({"getdownloads", "getsites"})
        << true;
    // The requests follow the order of the names in the answer, not the order in which the poll
    // listed them.
    QTest::newRow("all five")
        << FakeReplies::names({"onlinesites", "users", "shares", "downloads", "sites"})
        << QStringList({"getonlinesites", "getusers", "getshares", "getdownloads", "getsites"})
        << true;
    // Names are matched exactly, so "Users" is as unknown as "bogus". Unknown names are skipped
    // without ending the link, and the poll is renewed even though nothing was fetched.
    QTest::newRow("serverproperties and unknown names")
        << FakeReplies::names({"serverproperties", "Users", "bogus"}) << QStringList() << true;
    // A repeated name leads to one request, at the place of its first appearance.
    QTest::newRow("a name twice") << FakeReplies::names({"sites", "bogus", "sites"})
                                  << QStringList({"getsites"}) << true;
    QStringList copies;
    // Makes 200,000 names in all, which must still shrink to two requests. One request per name
    // would flood the server and the queue of pending replies.
    for (int i = 0; i < 100000; ++i)
        copies << "downloads" << "users";
    QTest::newRow("100,000 copies of downloads and users")
        << FakeReplies::names(copies) << QStringList({"getdownloads", "getusers"}) << true;

    // The server answers a parked poll with an empty array only once the
    // next request has come; here none was sent.
    QTest::newRow("empty, with nothing asked after the poll")
        << FakeReplies::names({}) << QStringList() << false;
    // One element of the wrong type spoils the whole answer: the valid name "shares" beside it
    // must not be acted on either.
    QTest::newRow("an int among the names")
        << arrayReply({intValue(1), stringValue("shares")}) << QStringList() << false;
    // A poll has no harmless refusal. The fault that a list request survives ends the link here,
    // as does the struct in the next row.
    QTest::newRow("a fault") << FakeReplies::fault(2, "x") << QStringList() << false;
    QTest::newRow("not an array") << FakeReplies::code(0) << QStringList() << false;
}

void TestCommunicationProtocolHandler::notifications()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, requests);
    QFETCH(bool, linkKept);
    Client client;
    // Made before connecting, because the answer follows the poll at once and may already end the
    // link while the test is still in connect().
    QSignalSpy disconnected(&client.iHandler, &CommunicationProtocolHandler::disconnected);
    client.iServer.queueReply("notificationrequest", answer);
    // Also registered before connecting, for the warning can come as early as the answer. In rows
    // that keep the link no such message is expected.
    if (!linkKept)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("the server sent .* ending the link"));
    QVERIFY(client.connect());
    // For "downloads and sites" this becomes notificationrequest, getdownloads, getsites,
    // notificationrequest: the new poll goes out behind the fetches. With the link ended, the
    // first poll remains the sole request.
    QStringList expected = QStringList({"notificationrequest"}) + requests;
    if (linkKept)
        expected << "notificationrequest";
    else
        QVERIFY(disconnected.wait(10000));
    // Allows 30 seconds, as the row with 200,000 names takes far longer to send and parse than the
    // others.
    QVERIFY(client.iServer.waitForRequests(expected.count(), 30000));
    // The renewed poll is parked (or the link is gone): nothing follows.
    QTest::qWait(200);
    // Compares the complete list, so a fetch too many, or a second renewed poll, fails as surely
    // as a missing one.
    QCOMPARE(client.iServer.methods(), expected);
    QCOMPARE(client.iLink->isConnected(), linkKept);
}

void TestCommunicationProtocolHandler::downloadRecords_data()
{
    QTest::addColumn<QByteArray>("reply");
    // False when the reply ends the link.
    QTest::addColumn<bool>("linkKept");
    // Separate from linkKept because the fault row has the one without the other: the link stays,
    // yet no list is emitted.
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QList<UIDownload>>("records");

    UIDownload big = KDownload;
    // Total and downloaded size differ by one, 4294967301 and 4294967300, so neither can be taken
    // for the other, and a detour through a 32-bit or single-precision value would show.
    big.iTotalSize = KBeyond32Bits;
    big.iDownloadedSize = KBeyond32Bits - 1;
    QTest::newRow("sizes past 2^32")
        << FakeReplies::downloads({big}) << true << true << QList<UIDownload>({big});
    // An empty list is a valid answer and must be emitted; a fault must not. This is how a
    // receiver can tell "no downloads" from "refused".
    QTest::newRow("none") << FakeReplies::downloads({}) << true << true << QList<UIDownload>();
    QTest::newRow("a member more is ignored")
        << arrayReply({downloadWith("extra", {})}) << true << true << QList<UIDownload>({KDownload});
    QTest::newRow("a fault") << FakeReplies::fault(1, "") << true << false << QList<UIDownload>();

    // Not the records the server writes: never read as far as they match.
    QTest::newRow("size as an int")
        << arrayReply({downloadWith("size", intValue(100))}) << false << false
        << QList<UIDownload>();
    // The whole string must be a number. Reading as far as the digits go would yield 12 and a
    // believable but wrong size.
    QTest::newRow("size not a number") << arrayReply({downloadWith("size", stringValue("12ab"))})
                                       << false << false << QList<UIDownload>();
    // The types are strict in both directions: a size must be a string and a status an int, even
    // where the text would convert.
    QTest::newRow("status as a string") << arrayReply({downloadWith("status", stringValue("2"))})
                                        << false << false << QList<UIDownload>();
    QTest::newRow("localpath missing (null)")
        << arrayReply({downloadWith("localpath", {})}) << false << false << QList<UIDownload>();
    QTest::newRow("empty struct")
        << arrayReply({structValue({})}) << false << false << QList<UIDownload>();
    // One bad element refuses the whole reply. The download before it is not emitted as a
    // shortened list.
    QTest::newRow("an int among the downloads")
        << arrayReply({downloadWith("", {}), intValue(1)}) << false << false << QList<UIDownload>();
    QTest::newRow("a struct, not an array")
        << FakeReplies::code(0) << false << false << QList<UIDownload>();
}

void TestCommunicationProtocolHandler::downloadRecords()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, linkKept);
    QFETCH(bool, emitted);
    QFETCH(QList<UIDownload>, records);
    Client client;
    // The reply under test is set for getdownloads alone; the getsites sent behind it serves as
    // the marker.
    client.iServer.setReply("getdownloads", reply);
    QVERIFY(client.connect());
    QSignalSpy downloads(&client.iHandler, &CommunicationProtocolHandler::downloads);
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    QSignalSpy disconnected(&client.iHandler, &CommunicationProtocolHandler::disconnected);
    // The expected warning names the request whose reply had the wrong shape, so the text also
    // checks that the reply was paired with getdownloads.
    if (!linkKept)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("wrong shape for \"getdownloads\", ending the link"));
    client.iHandler.getDownloads();
    client.iHandler.settingGetSites();
    // With the link kept, the site list shows that the downloads reply has been handled. With the
    // link ended that list never comes, so the disconnect is awaited instead.
    QVERIFY(linkKept ? sites.wait(10000) : disconnected.wait(10000));
    QCOMPARE(downloads.count(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(downloads.first().first().value<QList<UIDownload>>(), records);
    // The reply behind a refused one is never read.
    if (!linkKept)
        QCOMPARE(sites.count(), 0);
}

void TestCommunicationProtocolHandler::everyListKindFillsItsRecords()
{
    Client client;
    // A folder and a file, the latter with a size past 32 bits, since listings carry sizes of
    // their own apart from those of the download records.
    const QList<UIDir> entries{{"folder", 1, "Tue Jan 1 01:01:01 1980", 0},
                               {"file", 0, "Tue Jan 1 01:01:01 1980", KBeyond32Bits}};
    const QList<UISite> sites{{7, "name", "host", 25001, "user", ""}};
    const QList<UIUser> users{{"alice", "", 3}};
    const QList<UIShare> shares{{"/srv/share", 2}, {"/srv/other", 5}};
    client.iServer.setReply("dir", FakeReplies::dir(entries));
    client.iServer.setReply("getsites", FakeReplies::sites(sites));
    client.iServer.setReply("getusers", FakeReplies::users(users));
    client.iServer.setReply("getshares", FakeReplies::shares(shares));
    QVERIFY(client.connect());

    CommunicationProtocolHandler& handler = client.iHandler;
    QSignalSpy dir(&handler, &CommunicationProtocolHandler::dir);
    QSignalSpy siteList(&handler, &CommunicationProtocolHandler::settingReceiveSites);
    QSignalSpy userList(&handler, &CommunicationProtocolHandler::settingReceiveUsers);
    QSignalSpy shareList(&handler, &CommunicationProtocolHandler::settingReceiveShares);
    handler.getDir("/site/");
    handler.settingGetSites();
    handler.settingGetUsers();
    handler.settingGetShares();
    // The shares were asked for last and replies are handled in order, so once they are in, the
    // other three lists are in as well and can be read without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(shareList.count(), 1, 10000);
    QCOMPARE(dir.count(), 1);
    // The reply is built from the entries alone and holds no path: the handler has to add the one
    // it asked for.
    QCOMPARE(dir.first().at(0).toString(), QString("/site/"));
    QCOMPARE(dir.first().at(1).value<QList<UIDir>>(), entries);
    QCOMPARE(siteList.first().first().value<QList<UISite>>(), sites);
    QCOMPARE(userList.first().first().value<QList<UIUser>>(), users);
    QCOMPARE(shareList.first().first().value<QList<UIShare>>(), shares);
}

void TestCommunicationProtocolHandler::listingKeepsThePathItAskedFor()
{
    Client client;
    const QList<UIDir> first{{"a", 0, "d", 1}};
    const QList<UIDir> second{{"b", 1, "d", 0}};
    client.iServer.queueReply("dir", FakeReplies::dir(first));
    client.iServer.queueReply("dir", FakeReplies::dir(second));
    QVERIFY(client.connect());
    QSignalSpy dir(&client.iHandler, &CommunicationProtocolHandler::dir);
    // Holding the replies keeps both listings pending at the same time. Answered one by one, a
    // handler that remembers just the latest path would pass too.
    client.iServer.setHoldReplies(true);
    client.iHandler.getDir("/site/a b/");
    client.iHandler.getDir("/site/c/");
    // The poll and the two listings make three.
    QVERIFY(client.iServer.waitForRequests(3));
    client.iServer.setHoldReplies(false);
    QTRY_COMPARE_WITH_TIMEOUT(dir.count(), 2, 10000);
    // The first reply goes with the first path although another was asked for since. The path is
    // also given back as the caller wrote it, with a plain space and not the %20 used on the wire.
    QCOMPARE(dir.at(0).at(0).toString(), QString("/site/a b/"));
    QCOMPARE(dir.at(0).at(1).value<QList<UIDir>>(), first);
    QCOMPARE(dir.at(1).at(0).toString(), QString("/site/c/"));
    QCOMPARE(dir.at(1).at(1).value<QList<UIDir>>(), second);
}

void TestCommunicationProtocolHandler::droppedLinkEmptiesTheQueue()
{
    Client client;
    client.iServer.setReply("getusers", FakeReplies::users({{"bob", "", 1}}));
    QVERIFY(client.connect());
    QSignalSpy disconnected(&client.iHandler, &CommunicationProtocolHandler::disconnected);
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    QSignalSpy users(&client.iHandler, &CommunicationProtocolHandler::settingReceiveUsers);

    // Requests left unanswered when the link drops.
    client.iServer.setHoldReplies(true);
    // With the poll these make three pending requests. The site request is of a different kind
    // from the user request sent after the reconnect, so a leftover can't go unnoticed.
    client.iHandler.settingGetSites();
    client.iHandler.getDir("/");
    QVERIFY(client.iServer.waitForRequests(3));
    // The server cuts the connection, so the handler must clear its queue on a drop that it did
    // not ask for itself.
    client.iServer.closeConnections();
    QVERIFY(disconnected.wait(10000));
    // Replies must flow again before the reconnect, or the user list awaited below would be held
    // back as well.
    client.iServer.setHoldReplies(false);

    // Needed for connect(), which waits for one recorded request: with the old ones still there it
    // would return before the new poll has arrived.
    client.iServer.clearRequests();
    QVERIFY(client.connect());
    QCOMPARE(client.iServer.requests().first().iMethod, QString("notificationrequest"));
    // The poll came over the second connection, so it is a fresh one and not a record of the first
    // link.
    QCOMPARE(client.iServer.requests().first().iConnection, 2);
    // Were anything of the old link still queued, this reply would be read
    // as a site list.
    client.iHandler.settingGetUsers();
    QVERIFY(users.wait(10000));
    QCOMPARE(users.first().first().value<QList<UIUser>>(), QList<UIUser>({{"bob", "", 1}}));
    QCOMPARE(sites.count(), 0);
}

void TestCommunicationProtocolHandler::noRequestOrReplyBodyIsLogged()
{
    // Three different texts, so a failing line tells whether it came from adding a site, adding a
    // user or reading a reply.
    const QString sitePassword = "site-secret-4711";
    const QString userPassword = "user-secret-0815";
    const QString replySecret = "reply-secret-2342";
    Client client;
    // The site list carries a password here, so that the reply's path through the handler is
    // checked for leaks like the two requests.
    client.iServer.setReply("getsites", FakeReplies::sites({{1, "s", "h", 1, "u", replySecret}}));

    sLoggedLines.clear();
    // Takes over all of Qt's logging from before the connection is made, so lines written while
    // linking, when the token is in use, are recorded as well.
    QtMessageHandler previous = qInstallMessageHandler(recordLine);
    QVERIFY(client.connect());
    QSignalSpy siteAdded(&client.iHandler, &CommunicationProtocolHandler::settingSiteAdded);
    QSignalSpy userAdded(&client.iHandler, &CommunicationProtocolHandler::settingUserAdded);
    QSignalSpy sites(&client.iHandler, &CommunicationProtocolHandler::settingReceiveSites);
    client.iHandler.settingAddSite("s", "h", 1, "u", sitePassword, -1);
    client.iHandler.settingAddUser("u", userPassword, -1);
    client.iHandler.settingGetSites();
    // The result is kept instead of checked on the spot: a failing QVERIFY returns from the
    // function, and the previous message handler has to be put back first.
    const bool answered = sites.wait(10000);
    qInstallMessageHandler(previous);

    QVERIFY(answered);
    QCOMPARE(siteAdded.count(), 1);
    QCOMPARE(userAdded.count(), 1);
    // The secrets did travel, and the client did log its handlers' lines.
    QVERIFY(client.iServer.requests().at(1).text().contains(sitePassword));
    // Index 0 is the poll, 1 the added site and 2 the added user.
    QVERIFY(client.iServer.requests().at(2).text().contains(userPassword));
    QVERIFY(
        sLoggedLines.join('\n').contains("CommunicationProtocolHandler::handleSettingAddUser()"));
    // Searches every recorded line, including any from the link and from Qt itself. The server's
    // token is looked for along with the three passwords.
    for (const QString& line : sLoggedLines) {
        QVERIFY2(!line.contains(sitePassword), qPrintable(line));
        QVERIFY2(!line.contains(userPassword), qPrintable(line));
        QVERIFY2(!line.contains(replySecret), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(client.iServer.token())), qPrintable(line));
    }
}

// Runs on a QCoreApplication: the sockets and timers need an event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TestCommunicationProtocolHandler)
#include "tst_communicationprotocolhandler.moc"
