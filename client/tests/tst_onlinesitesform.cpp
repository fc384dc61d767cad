/*
 * Checks the view that lists the names of the sites now online. The form needs two replies from
 * the server, the site list and the online ids, and shows the sites that are in both, in site-list
 * order. The tests set canned replies on a fake server, connect, and change the rows by setting a
 * new reply and then sending a notification. They also cover clicks on rows, a changed site list
 * and a link that is lost and made again.
 */
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include "communicationprotocolhandler.h"
#include "onlinesitesform.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"

namespace {

// The longest time a wait may take, in milliseconds. The waits end as soon as their condition
// holds.
const int KWait = 10000;

UISite MakeSite(int aId, const QString& aName)
{
    UISite site;
    site.iId = aId;
    site.iName = aName;
    site.iAddress = QStringLiteral("10.0.0.%1").arg(aId);
    site.iPort = 25000;
    return site;
}

const QList<UISite> KSites = {MakeSite(1, QStringLiteral("Alpha")), MakeSite(2, QStringLiteral("Beta")),
                              MakeSite(3, QStringLiteral("Gamma"))};

// The online view bound to a protocol handler on a remote link to the fake server.
struct Fixture
{
    // The link is created without a parent and passed to the handler, which owns it from then on.
    // Nothing is connected yet, so a test can set its replies before it calls connectLink.
    Fixture() : iLink(new ServerConnectionHandler(nullptr))
    {
        iHandler.setServerConnection(iLink);
        iForm.setActiveCommunicationHandler(&iHandler);
        iForm.show();
    }

    // Returns false when the handler is not connected in time. It may be called again on the same
    // link after the connection was lost.
    bool connectLink()
    {
        iServer.connectClient(*iLink);
        return QTest::qWaitFor([this] { return iHandler.isConnected(); }, KWait);
    }

    QTreeView* view() const { return iForm.findChild<QTreeView*>(QStringLiteral("siteView")); }

    // Reads the names from the model in row order. A view without a model gives an empty list.
    QStringList rows() const
    {
        QStringList names;
        QAbstractItemModel* model = view()->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            names << model->index(row, 0).data().toString();
        return names;
    }

    // Members are destroyed in reverse order, so the form goes before the handler it points to,
    // and the handler with its link goes before the server. Keep this order when adding members.
    FakeAdminServer iServer;
    ServerConnectionHandler* iLink; // owned by the handler
    CommunicationProtocolHandler iHandler;
    OnlineSitesForm iForm;
};

} // namespace

class TestOnlineSitesForm : public QObject
{
    Q_OBJECT

private slots:
    void onlineSiteNames_data();
    void onlineSiteNames();
    void showsTheOnlineSitesInSiteListOrder();
    void aNewSiteListWaitsForTheOnlineIds();
    void lostLinkEmptiesAndNextLinkRefills();
};

void TestOnlineSitesForm::onlineSiteNames_data()
{
    QTest::addColumn<QList<UISite>>("sites");
    QTest::addColumn<QList<int>>("online");
    QTest::addColumn<QStringList>("names");
    // The ids come as 3, 1, but Alpha (1) stands before Gamma (3) in the site list, so that is the
    // order of the names.
    QTest::newRow("site-list order, not id order") << KSites << QList<int>{3, 1} << QStringList{"Alpha", "Gamma"};
    QTest::newRow("all online") << KSites << QList<int>{2, 3, 1} << QStringList{"Alpha", "Beta", "Gamma"};
    QTest::newRow("ids matching no site") << KSites << QList<int>{7, 8} << QStringList{};
    QTest::newRow("ids before any site list") << QList<UISite>{} << QList<int>{1, 2} << QStringList{};
    // The names follow the site list, so an id that comes twice still gives one name.
    QTest::newRow("an id listed twice") << KSites << QList<int>{2, 2} << QStringList{"Beta"};
    QTest::newRow("none online") << KSites << QList<int>{} << QStringList{};
}

void TestOnlineSitesForm::onlineSiteNames()
{
    QFETCH(QList<UISite>, sites);
    QFETCH(QList<int>, online);
    QFETCH(QStringList, names);
    // Called on the class, so these rows need neither a form nor a server.
    QCOMPARE(OnlineSitesForm::onlineSiteNames(sites, online), names);
}

void TestOnlineSitesForm::showsTheOnlineSitesInSiteListOrder()
{
    Fixture fixture;
    // Both pointers are kept to show later that new rows do not bring a new model or selection
    // model. Giving a view another model would also replace its selection model.
    QAbstractItemModel* model = fixture.view()->model();
    QItemSelectionModel* selection = fixture.view()->selectionModel();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Site"));

    QList<UISite> sites = KSites;
    sites.append(MakeSite(4, QStringLiteral("Music")));
    // Set before connecting, because the client asks for both lists once the link is up.
    fixture.iServer.setReply(QStringLiteral("getsites"), FakeReplies::sites(sites));
    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({4, 3, 1}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Alpha", "Gamma", "Music"}), KWait);
    const QStringList methods = fixture.iServer.methods();
    // Ids can only be turned into names once the site list is known, so the list has to be asked
    // for first. The rows above needed both replies, so neither index is -1.
    QVERIFY(methods.indexOf(QStringLiteral("getsites")) < methods.indexOf(QStringLiteral("getonlinesites")));

    // A change of the online sites rebuilds the rows on the same model.
    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({2}));
    // The notification only names what changed and the client then asks again, so the new reply
    // must be in place before it is sent.
    fixture.iServer.notify({QStringLiteral("onlinesites")});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Beta"}), KWait);
    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({4, 2}));
    fixture.iServer.notify({QStringLiteral("onlinesites")});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Beta", "Music"}), KWait);
    QCOMPARE(fixture.view()->model(), model);
    QCOMPARE(fixture.view()->selectionModel(), selection);

    // Any button counts; the main window browses "/" + site + "/".
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QSignalSpy selected(&fixture.iForm, &OnlineSitesForm::siteSelected);
    // Row 1 of Beta, Music is Music. visualRect gives viewport coordinates, so the clicks go to
    // the viewport and not to the view.
    const QPoint at = fixture.view()->visualRect(model->index(1, 0)).center();
    QTest::mouseClick(fixture.view()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(fixture.view()->viewport(), Qt::RightButton, {}, at);
    QCOMPARE(selected.count(), 2);
    QCOMPARE(selected.at(0).at(0).toString(), QString("Music"));
    // Below the last row there is no site.
    QTest::mouseClick(fixture.view()->viewport(), Qt::LeftButton, {},
                      QPoint(at.x(), fixture.view()->viewport()->height() - 2));
    QCOMPARE(selected.count(), 2);
}

void TestOnlineSitesForm::aNewSiteListWaitsForTheOnlineIds()
{
    Fixture fixture;
    fixture.iServer.setReply(QStringLiteral("getsites"), FakeReplies::sites(KSites));
    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({1, 2}));
    QVERIFY(fixture.connectLink());
    // Both lists have to be in before the handler below is connected, or it would run for the
    // first site list.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Alpha", "Beta"}), KWait);

    // The renamed site list empties the view at once; the rows come back with
    // the online ids that follow it.
    // Connected after the form, so this runs once the form has taken the list.
    QStringList rowsWithTheSiteList = {QStringLiteral("not yet")};
    connect(&fixture.iHandler, &CommunicationProtocolHandler::settingReceiveSites, this,
            [&] { rowsWithTheSiteList = fixture.rows(); });
    // The new list is also in another order, so the final rows Beta 2, Alpha show that both name
    // and order come from it. The online ids stay 1, 2.
    fixture.iServer.setReply(QStringLiteral("getsites"),
                             FakeReplies::sites({MakeSite(2, QStringLiteral("Beta 2")), MakeSite(1, "Alpha")}));
    fixture.iServer.notify({QStringLiteral("sites")});
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithTheSiteList, QStringList(), KWait);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Beta 2", "Alpha"}), KWait);
}

void TestOnlineSitesForm::lostLinkEmptiesAndNextLinkRefills()
{
    Fixture fixture;
    fixture.iServer.setReply(QStringLiteral("getsites"), FakeReplies::sites(KSites));
    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({3}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Gamma"}), KWait);

    // The server ends the connection, so the form has to empty itself without any action on the
    // client side.
    fixture.iServer.closeConnections();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList(), KWait);
    // The kept site list went too: online ids alone show nothing.
    emit fixture.iHandler.onlineSites({3});
    QCOMPARE(fixture.rows(), QStringList());

    fixture.iServer.setReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({1, 3}));
    // The same link connects again. Names can come back only if the site list is fetched anew
    // along with the ids.
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.rows(), QStringList({"Alpha", "Gamma"}), KWait);
}

QTEST_MAIN(TestOnlineSitesForm)
#include "tst_onlinesitesform.moc"
