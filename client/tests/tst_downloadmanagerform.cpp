/*
 * Runs the download list form against a fake admin server over a real protocol handler, and checks
 * what the list shows, which requests its actions send and which paths it opens. A test sets the
 * server's replies first, then connects, waits for the rows to appear and only then acts on them.
 * Requests and replies travel through the event loop, so results are waited for with a time limit
 * instead of being read at once. Fixture holds the server, link, handler and form together, and
 * UrlCatcher takes the place of the desktop when a file is opened.
 */
#include <QAction>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

#include "communicationprotocolhandler.h"
#include "downloadmanagerform.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "testsupport/redirectedlink.h"

namespace {

// Milliseconds. This is an upper limit: the waits end as soon as their condition holds, so only a
// failing test takes this long.
const int KWait = 10000;

// What the desktop would have been asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // The handler is registered for the whole process and calls the slot by its name, so "open"
    // must stay a slot with that spelling.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, file addresses opened by later tests would still be directed to this object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> iUrls;

public slots:
    void open(const QUrl& aUrl) { iUrls.append(aUrl); }
};

// The defaults give round results: 500 of 1000 bytes are left at 100 bytes a second, so the list
// shows an ETA of 5s. Without a local path, one is made from the id, such as /dl/file7 for 7.
UIDownload MakeDownload(int aId, const QString& aLocalPath = QString())
{
    UIDownload download;
    download.iId = aId;
    download.iLocalPath = aLocalPath.isEmpty() ? QStringLiteral("/dl/file%1").arg(aId) : aLocalPath;
    download.iRemotePath = QStringLiteral("/site/file%1").arg(aId);
    download.iTotalSize = 1000;
    download.iDownloadedSize = 500;
    download.iStatus = 2;
    download.iSpeed = 100;
    return download;
}

// A download list bound to a protocol handler on a link to the fake server,
// as the main window wires them.
struct Fixture
{
    // The handler gets its link before the form gets the handler, and both happen before
    // connectLink(), so the form is already listening when the first list arrives. The form is
    // shown because the mouse and geometry tests need a laid-out view.
    explicit Fixture(bool aBuiltIn)
        : iBuiltIn(aBuiltIn),
          iLink(aBuiltIn ? new RedirectedLink(iServer) : new ServerConnectionHandler(nullptr))
    {
        iHandler.setServerConnection(iLink);
        iForm.setActiveCommunicationHandler(&iHandler);
        iForm.show();
    }

    // A built-in link is told that its server has started, while a remote one is connected by the
    // fake server. Returns false if the handler isn't connected within KWait. It may be called
    // again after a lost connection, with the same link object.
    bool connectLink()
    {
        if (iBuiltIn)
            iLink->serverStarted();
        else
            iServer.connectClient(*iLink);
        return QTest::qWaitFor([this] { return iHandler.isConnected(); }, KWait);
    }

    QTreeView* view() const { return iForm.findChild<QTreeView*>(QStringLiteral("treeView")); }
    QAbstractItemModel* model() const { return view()->model(); }

    // Reads each row's download id from a custom role of the first column, in the order of the
    // rows, so a comparison checks the order as well as the contents.
    QList<int> ids() const
    {
        QList<int> ids;
        for (int row = 0; row < model()->rowCount(); ++row)
            ids.append(model()->index(row, 0).data(Qt::UserRole + 1).toInt());
        return ids;
    }

    // Finds an action by its exact text, and gives null if there is none. Changing a text in the
    // form means changing it in these tests too.
    QAction* action(const QString& aText) const
    {
        for (QAction* action : iForm.findChildren<QAction*>()) {
            if (action->text() == aText)
                return action;
        }
        return nullptr;
    }

    // Sets the current index and the selected row together and drops the previous selection, so
    // both name the same download.
    void select(int aRow) const
    {
        view()->selectionModel()->setCurrentIndex(model()->index(aRow, 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    }

    // visualRect() gives viewport coordinates, so the events go to the viewport and not to the
    // view itself. The row has to be scrolled into view for the point to hit it.
    void press(int aRow, Qt::MouseButton aButton) const
    {
        const QPoint at = view()->visualRect(model()->index(aRow, 0)).center();
        QTest::mousePress(view()->viewport(), aButton, {}, at);
        QTest::mouseRelease(view()->viewport(), aButton, {}, at);
    }

    QMenu* menu() const { return iForm.findChild<QMenu*>(); }

    // The requests of one method, as call texts.
    QStringList calls(const QString& aMethod) const
    {
        // Keeps the order of the requests and any repeats, so comparing with a list of one entry
        // also proves that the call was sent only once.
        QStringList calls;
        for (const FakeAdminServer::Request& request : iServer.requests()) {
            if (request.iMethod == aMethod)
                calls.append(request.text());
        }
        return calls;
    }

    // The order of these members matters. The link may be built on the server, so the server comes
    // first; destruction runs backwards, so the form goes before the handler, and the handler with
    // its link before the server.
    FakeAdminServer iServer;
    bool iBuiltIn;
    ServerConnectionHandler* iLink; // owned by the handler
    CommunicationProtocolHandler iHandler;
    DownloadManagerForm iForm;
};

} // namespace

class TestDownloadManagerForm : public QObject
{
    Q_OBJECT

private slots:
    void showsAndMergesTheServersLists();
    void pausedDownloadReadsPaused();
    void actionsSendTheSelectedId_data();
    void actionsSendTheSelectedId();
    void cancelAndDeleteAsksFirst_data();
    void cancelAndDeleteAsksFirst();
    void menuOnRightPressOnly();
    void openOnTheBuiltInLink();
    void openNotOfferedOnARemoteLink();
    void openableUrl_data();
    void openableUrl();
    void longPathShownShortWithTheWholeOneInItsToolTip();
    void longPathsLeaveTheStatusInViewAndRefreshesKeepThePlace();
    void lostLinkEmptiesAndNextLinkRefills();
};

void TestDownloadManagerForm::showsAndMergesTheServersLists()
{
    Fixture fixture(false);
    UIDownload first = MakeDownload(4, QStringLiteral("/dl/a.iso"));
    // Values at the edges of the formatting: 1000 of 2000000 bytes is 0.05%, shown as 0%, and a
    // speed of -1 must read as 0 Bytes/s with no ETA.
    first.iTotalSize = 2000000;
    first.iDownloadedSize = 1000;
    first.iStatus = 6;
    first.iSpeed = -1;
    fixture.iServer.queueReply(QStringLiteral("getdownloads"),
                               FakeReplies::downloads({first, MakeDownload(5), MakeDownload(6)}));
    QVERIFY(fixture.connectLink());
    // Being connected doesn't mean that the list has arrived, so the rows are waited for
    // separately.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.ids(), QList<int>({4, 5, 6}), KWait);

    QStringList texts;
    for (int column = 0; column < fixture.model()->columnCount(); ++column)
        texts << fixture.model()->index(0, column).data().toString();
    QCOMPARE(texts, QStringList({"/dl/a.iso", "2.0 MB", "1000 Bytes", "0 Bytes/s", "/site/file4", "0%",
                                 "Error", "N/A"}));
    QStringList headers;
    for (int column = 0; column < fixture.model()->columnCount(); ++column)
        headers << fixture.model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Local path", "Size", "DL size", "Speed", "Remote path", "Progress",
                                   "Status", "ETA"}));

    // A change brings the next list: the missing middle row goes, the others are
    // updated in place and a new one is appended.
    UIDownload done = MakeDownload(6);
    // 1000 of 1000 bytes, for the 100% expected below.
    done.iDownloadedSize = done.iTotalSize;
    done.iStatus = 5;
    // The reply has to be in place before notify(), because the notification is what makes the
    // client ask for the list again. The server sends 8, 6, 4, yet 4, 6, 8 is expected: known rows
    // keep their places and the new one goes to the end.
    fixture.iServer.queueReply(QStringLiteral("getdownloads"),
                               FakeReplies::downloads({MakeDownload(8), done, MakeDownload(4)}));
    fixture.iServer.notify({QStringLiteral("downloads")});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.ids(), QList<int>({4, 6, 8}), KWait);
    // Row 1 is now id 6, which moved up when id 5 was removed.
    QCOMPARE(fixture.model()->index(1, DownloadManagerForm::EProgressColumn).data().toString(),
             QString("100%"));
    QCOMPARE(fixture.model()->index(1, DownloadManagerForm::EStatusColumn).data().toString(),
             QString("Completed"));
    // Row 0 still stands for id 4 but has new values: the 500 bytes left at 100 a second replace
    // the earlier N/A.
    QCOMPARE(fixture.model()->index(0, DownloadManagerForm::EEtaColumn).data().toString(), QString("5s"));
}

// A paused download, as the node reports one restored from its saved list:
// the bytes on disk as its downloaded size, no speed.
void TestDownloadManagerForm::pausedDownloadReadsPaused()
{
    Fixture fixture(false);
    UIDownload paused = MakeDownload(3, QStringLiteral("/dl/film.mkv"));
    paused.iTotalSize = 67000000;
    // A quarter of the total, hence 25%. The size is 16.75 MB, shown rounded to 16.8 MB. With a
    // speed of 0 there is no time to work out, so the ETA is N/A.
    paused.iDownloadedSize = 16750000;
    paused.iStatus = 7;
    paused.iSpeed = 0;
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads({paused}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.ids(), QList<int>({3}), KWait);

    QStringList texts;
    for (int column = 0; column < fixture.model()->columnCount(); ++column)
        texts << fixture.model()->index(0, column).data().toString();
    QCOMPARE(texts, QStringList({"/dl/film.mkv", "67.0 MB", "16.8 MB", "0 Bytes/s", "/site/file3", "25%",
                                 "Paused", "N/A"}));
}

void TestDownloadManagerForm::actionsSendTheSelectedId_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("call");
    // The second argument tells whether the files are deleted too. Plain Cancel sends false; the
    // action that asks first sends true.
    QTest::newRow("Cancel") << "Cancel" << "canceldownload" << "canceldownload(int:7,bool:false)";
    QTest::newRow("Pause") << "Pause" << "pausedownload" << "pausedownload(int:7)";
    QTest::newRow("Resume") << "Resume" << "resumedownload" << "resumedownload(int:7)";
}

void TestDownloadManagerForm::actionsSendTheSelectedId()
{
    QFETCH(QString, action);
    QFETCH(QString, method);
    QFETCH(QString, call);
    Fixture fixture(false);
    // The wanted id 7 sits in row 1 between two others, so sending the row number or a neighbour's
    // id would not pass.
    fixture.iServer.setReply(QStringLiteral("getdownloads"),
                             FakeReplies::downloads({MakeDownload(3), MakeDownload(7), MakeDownload(9)}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 3, KWait);

    fixture.select(1);
    fixture.action(action)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.calls(method), QStringList({call}), KWait);
}

// Each row pairs a way of ending the question with the canceldownload calls the server must have
// received by the end.
void TestDownloadManagerForm::cancelAndDeleteAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("yes") << "yes" << QStringList({"canceldownload(int:7,bool:true)"});
    QTest::newRow("no") << "no" << QStringList();
    // No is the default: Return in the question deletes nothing.
    QTest::newRow("return") << "return" << QStringList();
    // The ids belong to the server of that link; the next one may number its
    // downloads alike.
    QTest::newRow("link lost before the answer") << "lost" << QStringList();
}

void TestDownloadManagerForm::cancelAndDeleteAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, calls);
    Fixture fixture(false);
    fixture.iServer.setReply(QStringLiteral("getdownloads"),
                             FakeReplies::downloads({MakeDownload(3), MakeDownload(7)}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 2, KWait);

    fixture.select(1);
    fixture.action(QStringLiteral("Cancel and delete files"))->trigger();
    // The box is there as soon as trigger() returns, so the action doesn't block while the
    // question is open. The QPointer turns null when the box is deleted, which the checks below
    // rely on.
    QPointer<QMessageBox> box =
        fixture.iForm.findChild<QMessageBox*>(QStringLiteral("cancelAndDeleteConfirmation"));
    QVERIFY(box);
    QVERIFY(box->isVisible());

    if (answer == QLatin1String("lost")) {
        fixture.iServer.closeConnections();
        // The handler has to notice the loss first; then the question must go away by itself,
        // without an answer.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.iHandler.isConnected(), KWait);
        QTRY_VERIFY_WITH_TIMEOUT(!box, KWait);
        // Connects again and waits for the same ids, so that a late cancel for id 7 would have a
        // server to reach and the Pause below can be sent.
        QVERIFY(fixture.connectLink());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 2, KWait);
    } else {
        // Nothing is sent before the answer.
        QTest::qWait(100);
        QVERIFY(fixture.calls(QStringLiteral("canceldownload")).isEmpty());
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        if (answer == QLatin1String("return")) {
            // The key goes to the widget that has the focus within the box, as it would from a
            // keyboard, or to the box itself if none has it.
            QWidget* focus = box->focusWidget();
            QTest::keyClick(focus ? focus : box.data(), Qt::Key_Return);
        } else {
            box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    }

    // A request after the answer shows that everything before it has arrived.
    fixture.select(0);
    // Pause serves as a marker. It is sent after a possible cancel on the same link, so once it
    // has arrived the list of cancel calls is final.
    fixture.action(QStringLiteral("Pause"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.calls(QStringLiteral("pausedownload")).size(), 1, KWait);
    QCOMPARE(fixture.calls(QStringLiteral("canceldownload")), calls);
    // Whatever the answer was, the box must be deleted and not just hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!box, KWait);
}

void TestDownloadManagerForm::menuOnRightPressOnly()
{
    Fixture fixture(false);
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads({MakeDownload(3)}));
    QVERIFY(fixture.connectLink());
    // The mouse events below are aimed at positions in the view, so the window must be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 1, KWait);

    fixture.press(0, Qt::LeftButton);
    QVERIFY(!fixture.menu()->isVisible());
    fixture.press(0, Qt::RightButton);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.menu()->isVisible(), KWait);
    QStringList texts;
    for (QAction* action : fixture.menu()->actions())
        texts << action->text();
    // actions() lists hidden actions too, so Open appears here although the link is a remote one.
    // Whether it is visible is checked in the tests for opening.
    QCOMPARE(texts, QStringList({"Cancel", "Cancel and delete files", "Pause", "Resume", "Open"}));
    // An open popup menu would hold on to mouse input, so the menu is closed before a test goes on
    // or ends.
    fixture.menu()->hide();
}

void TestDownloadManagerForm::openOnTheBuiltInLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/site")));
    const QString inside = folder + QStringLiteral("/site/film.mkv");
    QFile file(inside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Declared before the fixture, so it is destroyed after it and is in place for as long as the
    // form can open something.
    UrlCatcher catcher;
    Fixture fixture(true);
    // The replies are set before connecting, because the client asks for the list and, on a
    // built-in link, for the properties without further action by the test. The download folder
    // comes from the properties.
    fixture.iServer.setReply(QStringLiteral("getserverproperties"),
                             FakeReplies::serverProperties({25000, folder + QStringLiteral("/")}));
    // The second path lies elsewhere altogether. The third begins with the download folder's text
    // but leaves it through "..", so comparing the beginnings of the paths isn't enough.
    fixture.iServer.setReply(QStringLiteral("getdownloads"),
                             FakeReplies::downloads({MakeDownload(1, inside),
                                                     MakeDownload(2, QStringLiteral("/etc/passwd")),
                                                     MakeDownload(3, folder + QStringLiteral("/../x"))}));
    QVERIFY(fixture.connectLink());
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 3, KWait);
    // This shows only that the properties were asked for. The answer may still be on its way, so
    // the visibility of Open is waited for below.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.iServer.methods().contains(QStringLiteral("getserverproperties")),
                             KWait);
    QAction* open = fixture.action(QStringLiteral("Open"));

    // Offered and opened for the file inside the download folder.
    fixture.select(0);
    fixture.press(0, Qt::RightButton);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.menu()->isVisible(), KWait);
    QTRY_VERIFY_WITH_TIMEOUT(open->isVisible(), KWait);
    fixture.menu()->hide();
    // trigger() works without the menu, so opening is tested apart from the mouse handling.
    open->trigger();
    QCOMPARE(catcher.iUrls, QList<QUrl>({QUrl::fromLocalFile(inside)}));

    // Neither offered nor opened for a path outside it.
    for (int row : {1, 2}) {
        fixture.select(row);
        fixture.press(row, Qt::RightButton);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.menu()->isVisible(), KWait);
        QVERIFY(!open->isVisible());
        fixture.menu()->hide();
        // Triggered although it is hidden: even then, no address may reach the catcher.
        open->trigger();
    }
    // Still just the one address from the first row.
    QCOMPARE(catcher.iUrls.size(), 1);
}

void TestDownloadManagerForm::openNotOfferedOnARemoteLink()
{
    // The remote server's download folder happens to name a folder here that
    // holds the file: the path is still one on the server's machine.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(folder));
    const QString inside = folder + QStringLiteral("/film.mkv");
    QFile file(inside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    UrlCatcher catcher;
    Fixture fixture(false);
    fixture.iServer.setReply(QStringLiteral("getserverproperties"),
                             FakeReplies::serverProperties({25000, folder + QStringLiteral("/")}));
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads({MakeDownload(1, inside)}));
    QVERIFY(fixture.connectLink());
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 1, KWait);
    // The settings dialog asks for the properties on any link; the list hears the answer too.
    QSignalSpy properties(&fixture.iHandler, &CommunicationProtocolHandler::settingServerPropertiesReceived);
    fixture.iHandler.settingGetServerProperties();
    // Without this wait, Open could be hidden merely because no folder was known yet, and the test
    // would prove nothing about remote links.
    QVERIFY(properties.wait(KWait));

    fixture.select(0);
    fixture.press(0, Qt::RightButton);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.menu()->isVisible(), KWait);
    QAction* open = fixture.action(QStringLiteral("Open"));
    QVERIFY(!open->isVisible());
    fixture.menu()->hide();
    open->trigger();
    QVERIFY(catcher.iUrls.isEmpty());
}

// The paths are relative to the tree that openableUrl() builds in a temporary directory. The
// folder is given both with and without a trailing slash.
void TestDownloadManagerForm::openableUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("opens");
    QTest::newRow("file inside") << "dl/site/a.txt" << "dl/" << true;
    QTest::newRow("the folder itself") << "dl" << "dl/" << true;
    QTest::newRow("outside") << "other/a.txt" << "dl/" << false;
    // "dl2/a.txt" begins with "dl", so a match has to end at a path separator.
    QTest::newRow("a sibling sharing the prefix") << "dl2/a.txt" << "dl" << false;
    // Resolves to other/a.txt, though the path as written begins with the folder.
    QTest::newRow("dot-dot out of it") << "dl/site/../../other/a.txt" << "dl/" << false;
    QTest::newRow("dot-dot staying in") << "dl/site/../a.txt" << "dl/" << true;
    // No ".." to clean up here: the path looks as if it were inside, and only following the link
    // shows that it leads to other/a.txt.
    QTest::newRow("a link inside leading out") << "dl/link/a.txt" << "dl/" << false;
    // An unknown folder must not count as one that contains everything.
    QTest::newRow("no folder known") << "dl/site/a.txt" << "" << false;
    QTest::newRow("no path") << "" << "dl/" << false;
}

void TestDownloadManagerForm::openableUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Builds the files that the data rows name, so that a refusal can't be put down to a missing
    // file.
    for (const char* sub : {"dl/site", "dl2", "other"})
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
    for (const char* name : {"dl/site/a.txt", "dl/a.txt", "dl2/a.txt", "other/a.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), dir.filePath(QStringLiteral("dl/link"))));

    // Relative paths are taken against the working directory, as the built-in
    // server's are.
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QUrl url = DownloadManagerForm::openableUrl(path, folder);
    // The working directory belongs to the whole process. It is restored before the comparisons,
    // since a failing one returns from the function at once, and before the temporary directory is
    // removed.
    QDir::setCurrent(oldCurrent);
    QCOMPARE(!url.isEmpty(), opens);
    // The address is absolute and cleaned: dl/site/../a.txt opens as dl/a.txt under the temporary
    // directory.
    if (opens)
        QCOMPARE(url, QUrl::fromLocalFile(QDir::cleanPath(dir.filePath(path))));
}

void TestDownloadManagerForm::longPathShownShortWithTheWholeOneInItsToolTip()
{
    Fixture fixture(false);
    // 4 + 200 × 7 + 7 = 1411 characters, well over the 1000 that may be shown.
    const QString path = QStringLiteral("/dl/") + QStringLiteral("folder/").repeated(200) + QStringLiteral("end.bin");
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads({MakeDownload(1, path)}));
    QVERIFY(fixture.connectLink());
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 1, KWait);

    const QModelIndex cell = fixture.model()->index(0, DownloadManagerForm::ELocalPathColumn);
    // The model keeps the whole path. Only the delegate shortens it for display, taking the middle
    // out and leaving both ends readable.
    QCOMPARE(cell.data().toString(), path);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(fixture.view()->itemDelegate());
    QVERIFY(delegate);
    const QString shown = delegate->displayText(cell.data(), QLocale());
    QVERIFY(shown.size() <= 1000);
    QVERIFY(shown.startsWith(QStringLiteral("/dl/folder/")));
    QVERIFY(shown.endsWith(QStringLiteral("/end.bin")));

    // The column may be wider than the viewport, so the cell is clipped to the visible part before
    // its centre is taken; otherwise the point could lie out of sight.
    const QPoint at = (fixture.view()->visualRect(cell) & fixture.view()->viewport()->rect()).center();
    // Sending the event directly saves waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, fixture.view()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(fixture.view()->viewport(), &help);
    // The paragraph tags make Qt treat the tip as rich text, which it can wrap over several lines.
    QCOMPARE(QToolTip::text(), QStringLiteral("<p>%1</p>").arg(path));
    QToolTip::hideText();
}

void TestDownloadManagerForm::longPathsLeaveTheStatusInViewAndRefreshesKeepThePlace()
{
    Fixture fixture(false);
    fixture.iForm.resize(1000, 200);
    // 15 + 224 + 11 = 250 characters; the id added below brings the file name to 252 or 253, a
    // long name but one of realistic length.
    const QString name = QStringLiteral("Some.Film.1999.") + QString(224, QLatin1Char('x')) +
                         QStringLiteral(".DVDRip.avi");
    QList<UIDownload> downloads;
    for (int id = 1; id <= 40; ++id)
        downloads << MakeDownload(id, QStringLiteral("/dl/%1.%2").arg(name).arg(id));
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads(downloads));
    QVERIFY(fixture.connectLink());
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.iForm));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 40, KWait);

    QTreeView* view = fixture.view();
    const QRect viewport = view->viewport()->rect();
    const QRect status = view->visualRect(fixture.model()->index(0, DownloadManagerForm::EStatusColumn));
    // Both edges of the Status column must lie within the viewport before any sideways scrolling,
    // in spite of the long paths in front of it.
    QVERIFY2(status.left() >= 0 && status.right() <= viewport.right(),
             qPrintable(QStringLiteral("Status at %1..%2 of %3")
                            .arg(status.left()).arg(status.right()).arg(viewport.width())));

    // Too narrow for every column, scrolled down and sideways: the next
    // refresh leaves the list where the user put it.
    fixture.iForm.resize(450, 200);
    QScrollBar* vertical = view->verticalScrollBar();
    QScrollBar* horizontal = view->horizontalScrollBar();
    // The scroll ranges are updated some time after the resize; until then the maxima may be 0 and
    // there would be nothing to scroll.
    QTRY_VERIFY_WITH_TIMEOUT(vertical->maximum() > 0 && horizontal->maximum() > 0, KWait);
    // Halfway along, so that a jump to either end would be noticed.
    vertical->setValue(vertical->maximum() / 2);
    horizontal->setValue(horizontal->maximum() / 2);
    const int top = vertical->value();
    const int left = horizontal->value();
    // At 0 the comparisons at the end would also hold for a list that had been reset to its start.
    QVERIFY(top > 0 && left > 0);
    QSignalSpy lists(&fixture.iHandler, &CommunicationProtocolHandler::downloads);
    // Takes away the first row, so the refresh really changes the model while the list is
    // scrolled.
    downloads.removeFirst();
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads(downloads));
    fixture.iServer.notify({QStringLiteral("downloads")});
    QVERIFY(lists.wait(KWait));
    QCOMPARE(fixture.model()->rowCount(), 39);
    QCOMPARE(vertical->value(), top);
    QCOMPARE(horizontal->value(), left);
}

void TestDownloadManagerForm::lostLinkEmptiesAndNextLinkRefills()
{
    Fixture fixture(false);
    fixture.iServer.setReply(QStringLiteral("getdownloads"),
                             FakeReplies::downloads({MakeDownload(3), MakeDownload(7)}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.ids(), QList<int>({3, 7}), KWait);

    fixture.iServer.closeConnections();
    // The rows must go as soon as the link is lost, since their ids mean something only to the
    // server that sent them.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model()->rowCount(), 0, KWait);

    // Set before connecting again, so the new link can't receive the old list. Id 5 wasn't in that
    // list, so finding it alone shows that nothing was carried over.
    fixture.iServer.setReply(QStringLiteral("getdownloads"), FakeReplies::downloads({MakeDownload(5)}));
    QVERIFY(fixture.connectLink());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.ids(), QList<int>({5}), KWait);
    // One request for each connection: the list is fetched anew after the loss, and not more than
    // once per link.
    QCOMPARE(fixture.calls(QStringLiteral("getdownloads")).size(), 2);
}

QTEST_MAIN(TestDownloadManagerForm)
#include "tst_downloadmanagerform.moc"
