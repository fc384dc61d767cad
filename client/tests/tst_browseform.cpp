// Mouse input goes through the window system layer, so that the application
// knows which button is held, as the view's context menu asks.
#define QTEST_QPA_MOUSE_HANDLING
#include <QtTest>

#include <QMenu>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include "browseform.h"
#include "communicationprotocolhandler.h"
#include "fileitem.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "testsupport/pluginfiles.h"
#include "testsupport/urlcatcher.h"

namespace {

// What showing, repainting and opening the menu of one listing may take: far
// more than they need, far less than laying out millions of characters.
const qint64 KViewBoundMs = 1000;

// In these tests type 1 stands for a folder and 0 for a file, as folderListsFoldersAndFiles()
// checks through the item types.
UIDir entry(const QString& aName, int aType, quint64 aSize = 0, const QString& aDate = QString())
{
    UIDir dir;
    dir.iPath = aName;
    dir.iType = aType;
    dir.iFileSize = aSize;
    dir.iDate = aDate;
    return dir;
}

// The line that Request::text() gives for a listing request, e.g. dirCall("/A/") is
// dir(string:"/A/"). aPath is put in as it is, so it must be the path in its normalised form.
QString dirCall(const QString& aPath)
{
    return QStringLiteral("dir(string:\"%1\")").arg(aPath);
}

// QIcon has no comparison by content, so both icons are rendered at 16 pixels and their images
// compared.
bool hasIcon(const QStandardItem* aItem, const QString& aResource)
{
    return aItem->icon().pixmap(16).toImage() == QIcon(aResource).pixmap(16).toImage();
}

} // namespace

// Drives a real BrowseForm against a FakeAdminServer over a real connection. init() builds a new
// server, handler and form for each test and each data row, and cleanup() deletes them, so no
// listing or script passes from one test to the next. The tests act on the view as a user would,
// then look at the model, the menu or the requests the server recorded.
class TestBrowseForm : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir iPluginDir;
    FakeAdminServer* iServer = nullptr;
    CommunicationProtocolHandler* iHandler = nullptr;
    BrowseForm* iForm = nullptr;
    // Lives as long as the whole test object, unlike the form, so init() empties its list before
    // each test.
    UrlCatcher iCatcher;

    // The helpers below look the widgets up at each call, so they follow the form that init() made
    // last. Clicks go to the view's viewport, while keys go to the view itself.
    QTreeView* view() const { return iForm->findChild<QTreeView*>(QStringLiteral("treeView")); }
    QStandardItemModel* model() const { return qobject_cast<QStandardItemModel*>(view()->model()); }
    QMenu* menu() const { return iForm->findChild<QMenu*>(); }

    // The texts of the requests of one method, oldest first.
    QStringList calls(const QString& aMethod) const
    {
        QStringList texts;
        for (const FakeAdminServer::Request& request : iServer->requests())
            if (request.iMethod == aMethod)
                texts << request.text();
        return texts;
    }

    // Shows the listing of aPath, answered with aEntries.
    bool show(const QString& aPath, const QList<UIDir>& aEntries = {})
    {
        // Scripted before the request goes out. The queue goes by method and not by path, so the
        // oldest queued "dir" answer is used whatever folder is asked for. aPath must be
        // normalised, since it is compared with path() below: "/A" would fail where "/A/"
        // succeeds.
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir(aEntries));
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        iForm->setPath(aPath);
        return shown.wait(10000) && iForm->path() == aPath;
    }

    QPoint rowCentre(int aRow) const
    {
        // The part of the row the viewport shows: a long name makes the column wider.
        return (view()->visualRect(model()->index(aRow, BrowseForm::ENameColumn)) & view()->viewport()->rect())
            .center();
    }

    // Does not select the row itself; the tests call selectRows() first to say what the menu is
    // about. The release follows at once, so that no button stays held for the next step.
    void rightPress(int aRow)
    {
        QTest::mousePress(view()->viewport(), Qt::RightButton, {}, rowCentre(aRow));
        QTest::mouseRelease(view()->viewport(), Qt::RightButton, {}, rowCentre(aRow));
    }

    void selectRows(const QList<int>& aRows)
    {
        // The rows are added one by one with Select, which keeps the earlier ones, so an old
        // selection has to be cleared first.
        view()->selectionModel()->clearSelection();
        for (int row : aRows)
            view()->selectionModel()->select(model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QStringList menuTexts() const
    {
        // Separators become "--", so that a comparison also checks where they stand.
        QStringList texts;
        for (const QAction* action : menu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
        return texts;
    }

    // Compares the raw action text, in which an ampersand is doubled: "Tom && Jerry.avi" for the
    // file "Tom & Jerry.avi". Null when nothing matches, so callers check the result before they
    // trigger it.
    QAction* menuAction(const QString& aText) const
    {
        for (QAction* action : menu()->actions())
            if (action->text() == aText)
                return action;
        return nullptr;
    }

    // The tests refer to these by row: 0 is a folder, 1 a file with a film release name, 2 a file
    // whose name holds an ampersand. A change of order or names changes the expected menus, sizes
    // and requests below.
    const QList<UIDir> KFolderA = {entry("films", 1, 0, "2010-01-02"),
                                   entry("Some.Film.1999.DVDRip.XviD-GROUP.avi", 0, 1500000, "2011-03-04"),
                                   entry("Tom & Jerry.avi", 0, 1000)};

private slots:
    // Fills the plugin folder once, before the first test; each form that init() makes is given
    // this folder.
    void initTestCase()
    {
        QVERIFY(iPluginDir.isValid());
        for (const char* path : {FILMFINDER_PATH, WEBFINDER_PATH}) {
            const QString target = iPluginDir.filePath(QFileInfo(QString::fromLocal8Bit(path)).fileName());
            QVERIFY(PluginFiles::copy(QString::fromLocal8Bit(path), target));
        }
    }

    // Every test starts connected, with the two sites A and B shown at the root.
    void init()
    {
        iServer = new FakeAdminServer;
        // Queued before the client connects, because the form asks for the root on its own once
        // the connection stands; otherwise the default, an empty listing, would answer.
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir({entry("A", 1), entry("B", 1)}));
        auto* link = new ServerConnectionHandler(nullptr);
        iHandler = new CommunicationProtocolHandler;
        iHandler->setServerConnection(link);
        iForm = new BrowseForm(iPluginDir.path(), nullptr);
        iForm->resize(600, 400);
        iForm->show();
        // The tests click at positions taken from the view's layout, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(iForm));
        iForm->setActiveCommunicationHandler(iHandler);
        // The spy is in place before connectClient(), so the first listing cannot slip by unseen.
        // Waiting for it means that each test begins with the root already shown.
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        iServer->connectClient(*link);
        QVERIFY(shown.wait(10000));
        QCOMPARE(shown.first().first().toString(), QStringLiteral("/"));
        iCatcher.iUrls.clear();
    }

    void cleanup()
    {
        // Each user goes before what it uses: the form before the handler, the handler before the
        // server it talks to.
        delete iForm;
        delete iHandler;
        delete iServer;
    }

    void rootListsSitesAsComputers()
    {
        // The whole list is compared, so a second request for the root after connecting would fail
        // here too.
        QCOMPARE(calls("dir"), QStringList({dirCall("/")}));
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->columnCount(), 3);
        QCOMPARE(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QCOMPARE(model()->item(0)->text(), QStringLiteral("A"));
        QCOMPARE(model()->item(1)->text(), QStringLiteral("B"));
        for (int row = 0; row < 2; ++row)
            QVERIFY(hasIcon(model()->item(row), QStringLiteral(":/graphics/computer.png")));
    }

    void folderListsFoldersAndFiles()
    {
        // QAbstractItemView::setModel() gives the view a new selection model, so an unchanged
        // pointer shows that the listing was filled into the same model.
        const QItemSelectionModel* selection = view()->selectionModel();
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        // The model stayed on the view through both listings.
        QCOMPARE(view()->selectionModel(), selection);
        QCOMPARE(model()->rowCount(), 3);

        const QStandardItem* folder = model()->item(0);
        QCOMPARE(folder->text(), QStringLiteral("films"));
        QCOMPARE(folder->type(), int(FileItem::EDirectoryItem));
        QVERIFY(hasIcon(folder, QStringLiteral(":/graphics/Folder Closed.png")));
        QCOMPARE(model()->item(0, BrowseForm::ESizeColumn)->text(), QString());
        QCOMPARE(model()->item(0, BrowseForm::EDateColumn)->text(), QStringLiteral("2010-01-02"));

        const QStandardItem* file = model()->item(1);
        QCOMPARE(file->type(), int(FileItem::EFileItem));
        QVERIFY(hasIcon(file, QStringLiteral(":/graphics/Document.png")));
        // Units are decimal: 1500000 / 1000000 gives "1.5 MB". Exactly 1000 is still written in
        // bytes, as row 2 shows.
        QCOMPARE(model()->item(1, BrowseForm::ESizeColumn)->text(), QStringLiteral("1.5 MB"));
        QCOMPARE(model()->item(1, BrowseForm::EDateColumn)->text(), QStringLiteral("2011-03-04"));
        QCOMPARE(model()->item(2, BrowseForm::ESizeColumn)->text(), QStringLiteral("1000 Bytes"));
    }

    void doubleClickOpensFoldersOnly()
    {
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        iServer->clearRequests();
        // Holding the answer opens a gap between request and listing, in which the old folder must
        // still be shown.
        iServer->setHoldReplies(true);
        // The file is clicked before the folder, so a request it caused would stand first in the
        // list compared below.
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, rowCentre(1));
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, rowCentre(0));
        QTRY_COMPARE_WITH_TIMEOUT(calls("dir"), QStringList({dirCall("/A/films/")}), 10000);
        // Nothing changes before the listing comes.
        QCOMPARE(iForm->path(), QStringLiteral("/A/"));
        QCOMPARE(model()->rowCount(), KFolderA.size());
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        // No listing is scripted for the new folder, so the default empty one answers, which is
        // enough to change the path.
        iServer->setHoldReplies(false);
        QVERIFY(shown.wait(10000));
        QCOMPARE(iForm->path(), QStringLiteral("/A/films/"));
    }

    void keysOpenAndGoUp()
    {
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        iServer->clearRequests();
        view()->setFocus();
        // Row 1 is a file: Return on it must ask for nothing, which the list of two requests at
        // the end confirms.
        view()->setCurrentIndex(model()->index(1, 0));
        QTest::keyClick(view(), Qt::Key_Return);
        view()->setCurrentIndex(model()->index(0, 0));
        QTest::keyClick(view(), Qt::Key_Enter); // the keypad's Enter opens nothing
        QTest::keyClick(view(), Qt::Key_Return);
        // Goes up from the folder that is shown. The answer for /A/films/ has not been handled
        // yet, so that is still /A/ and the request is for "/", not for "/A/".
        QTest::keyClick(view(), Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(calls("dir"), QStringList({dirCall("/A/films/"), dirCall("/")}), 10000);
    }

    // Each row gives a path as typed and the one that must be requested and shown: slashes are
    // added only where they are missing, so "A/films" becomes "/A/films/", and an empty path means
    // the root.
    void setPathNormalises_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("requested");
        QTest::newRow("relative") << "A/films" << "/A/films/";
        QTest::newRow("empty") << "" << "/";
        QTest::newRow("no trailing slash") << "/A" << "/A/";
        QTest::newRow("no leading slash") << "A/" << "/A/";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("already whole") << "/A/films/" << "/A/films/";
    }
    void setPathNormalises()
    {
        QFETCH(QString, path);
        QFETCH(QString, requested);
        iServer->clearRequests();
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        iForm->setPath(path);
        QTRY_COMPARE_WITH_TIMEOUT(calls("dir"), QStringList({dirCall(requested)}), 10000);
        // The server records the request before the client has its answer, so the path may only be
        // checked once pathChanged has come.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
        QCOMPARE(iForm->path(), requested);
    }

    // One component is dropped, so "/A/films/" leads to "/A/". The root has nothing above it, and
    // going up there asks for the root again.
    void upOneLevel_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("requested");
        QTest::newRow("from a folder") << "/A/films/" << "/A/";
        QTest::newRow("from a site") << "/A/" << "/";
        QTest::newRow("from the root") << "/" << "/";
    }
    void upOneLevel()
    {
        QFETCH(QString, shown);
        QFETCH(QString, requested);
        QVERIFY(show(shown));
        // show() has sent a listing request of its own, which must not count below.
        iServer->clearRequests();
        iForm->upOneLevel();
        QTRY_COMPARE_WITH_TIMEOUT(calls("dir"), QStringList({dirCall(requested)}), 10000);
    }

    void lateListingIsNotShown()
    {
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        // With the answers held, both folders are asked for before either listing arrives. They
        // are then released in order, from-A first.
        iServer->setHoldReplies(true);
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir({entry("from-A", 0)}));
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir({entry("from-B", 0)}));
        iForm->setPath(QStringLiteral("/A/"));
        iForm->setPath(QStringLiteral("/B/"));
        // Three, because the root's request from init() is still in the list.
        QTRY_COMPARE_WITH_TIMEOUT(calls("dir").size(), 3, 10000);
        iServer->setHoldReplies(false);
        QVERIFY(shown.wait(10000));
        // A single change: the listing of /A/ was dropped on arrival, since /B/ had been asked for
        // by then.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("/B/"));
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->item(0)->text(), QStringLiteral("from-B"));
        // The root's refresh on an online-site change is not shown once a site was asked for.
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir({entry("from-root", 1)}));
        QVERIFY(show(QStringLiteral("/"), {entry("A", 1)}));
        iServer->setHoldReplies(true);
        iServer->queueReply(QStringLiteral("getonlinesites"), FakeReplies::onlineSites({1}));
        // Sent ahead of the request for /A/ but answered only after it has gone out, so the news
        // of the online sites meets a form that is already on its way elsewhere.
        iHandler->getOnlineSites();
        iForm->setPath(QStringLiteral("/A/"));
        iServer->setHoldReplies(false);
        QVERIFY(shown.wait(10000));
        QCOMPARE(iForm->path(), QStringLiteral("/A/"));
        // Checked again after a pause, so that a root listing coming in late would be noticed.
        QTest::qWait(200);
        QCOMPARE(iForm->path(), QStringLiteral("/A/"));
    }

    void onlineSitesRefreshTheRoot()
    {
        iServer->clearRequests();
        iServer->queueReply(QStringLiteral("dir"), FakeReplies::dir({entry("A", 1), entry("B", 1), entry("C", 1)}));
        QSignalSpy shown(iForm, &BrowseForm::pathChanged);
        // The client's poll need not be parked yet; if it is not, the name is kept and answers the
        // next poll. The client then asks for the online sites, and their arrival makes the form
        // list the root again.
        iServer->notify({QStringLiteral("onlinesites")});
        QVERIFY(shown.wait(10000));
        QCOMPARE(calls("dir"), QStringList({dirCall("/")}));
        QCOMPARE(model()->rowCount(), 3);
        // Inside a site the change asks for nothing.
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        iServer->clearRequests();
        iServer->notify({QStringLiteral("onlinesites")});
        QTRY_COMPARE_WITH_TIMEOUT(calls("getonlinesites").size(), 1, 10000);
        iHandler->settingGetSites(); // a later request shows that no "dir" went out before it
        QTRY_COMPARE_WITH_TIMEOUT(calls("getsites").size(), 1, 10000);
        QCOMPARE(calls("dir"), QStringList());
    }

    void noMenuAtTheRoot()
    {
        // A row is selected all the same, so the missing menu is due to the place and not to an
        // empty selection.
        selectRows({0});
        rightPress(0);
        QVERIFY(!menu()->isVisible());
    }

    // The film entry searches for a title: dots become spaces and the name is cut before the year,
    // so "Some.Film.1999.DVDRip..." gives "Some Film". "Tom & Jerry.avi" has no such mark and
    // keeps its ending as "avi". The Google entry takes the name unchanged. Ampersands are doubled
    // because a single one in an action's text marks a shortcut key.
    void menuForOneRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("film file")
            << 1
            << QStringList({"Download", "--", "Imdb \"Some Film\"",
                            "Google \"Some.Film.1999.DVDRip.XviD-GROUP.avi\""});
        QTest::newRow("ampersand")
            << 2 << QStringList({"Download", "--", "Imdb \"Tom && Jerry avi\"", "Google \"Tom && Jerry.avi\""});
    }
    void menuForOneRow()
    {
        QFETCH(int, row);
        QFETCH(QStringList, texts);
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        selectRows({row});
        rightPress(row);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        // The plugins come in the order the folder lists them.
        QStringList actual = menuTexts();
        // "Download" and the separator have fixed places and are compared in order; only the
        // plugin entries after them are sorted on both sides.
        QCOMPARE(actual.mid(0, 2), texts.mid(0, 2));
        QStringList plugins = actual.mid(2);
        plugins.sort();
        texts = texts.mid(2);
        texts.sort();
        QCOMPARE(plugins, texts);
        menu()->hide();
    }

    void pluginEntryOpensItsSearch()
    {
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        selectRows({2});
        rightPress(2);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        QAction* google = menuAction(QStringLiteral("Google \"Tom && Jerry.avi\""));
        QVERIFY(google);
        google->trigger();
        // The doubled ampersand is for display only. The search gets the real name, with the
        // ampersand encoded as %26 so that it does not end the query value, and the spaces as "+".
        QCOMPARE(iCatcher.iUrls, QList<QUrl>({QUrl("https://www.google.com/search?q=Tom+%26+Jerry.avi")}));
        menu()->hide();
    }

    void menuWithoutPluginEntries()
    {
        // Two rows: no name for the plugins. A name with no title: no film entry.
        QVERIFY(show(QStringLiteral("/A/"), {entry("films", 1), entry("big.avi", 0, 5), entry("...", 0)}));
        selectRows({0, 1});
        rightPress(1);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        // The separator stays in the list of actions even when no entry follows it.
        QCOMPARE(menuTexts(), QStringList({"Download", "--"}));
        menu()->hide();
        selectRows({2});
        rightPress(2);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        // A name made of dots only still gets its Google entry, since that one needs no title.
        QCOMPARE(menuTexts(), QStringList({"Download", "--", "Google \"...\""}));
        menu()->hide();
    }

    void downloadSendsTheSelectedPaths()
    {
        QVERIFY(show(QStringLiteral("/A/"), KFolderA));
        iServer->clearRequests();
        selectRows({0, 1});
        rightPress(0);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        QAction* download = menuAction(QStringLiteral("Download"));
        QVERIFY(download);
        download->trigger();
        menu()->hide();
        // One request goes out for each selected row.
        QTRY_COMPARE_WITH_TIMEOUT(calls("download").size(), 2, 10000);
        QStringList paths = calls("download");
        // Sorted so that the order of sending does not matter. Capitals sort before small letters,
        // which puts "Some..." ahead of "films". The folder's path ends in a slash and the file's
        // does not.
        paths.sort();
        QCOMPARE(paths, QStringList({"download(string:\"/A/Some.Film.1999.DVDRip.XviD-GROUP.avi\")",
                                     "download(string:\"/A/films/\")"}));
    }

    // The name repeats a piece of 30 characters 5000000 / 30 + 1 = 166667 times, which makes
    // 5000010, and is cut to 5000000. Showing, painting and the menu are timed one after the
    // other, each against the same bound.
    void hugeNameShowsRepaintsAndOpensItsMenuInBoundedTime()
    {
        // No file system holds such a name, but a broken or hostile server may list it.
        const QString name =
            QString::fromUtf8("Some.Film.1999.DVDRip-Ünïcödé ").repeated(5000000 / 30 + 1).left(5000000);
        // Timed from the handler's listing, so that the transfer does not count.
        iForm->setActiveCommunicationHandler(nullptr);
        QElapsedTimer timer;
        qint64 showing = -1;
        // Slots run in the order they were connected. The form was unbound above and is bound
        // again only after this line, so the timer starts before the form begins to work on the
        // listing.
        connect(iHandler, &CommunicationProtocolHandler::dir, this, [&timer] { timer.start(); });
        // Each shown listing overwrites the value, so after the two show() calls it holds the time
        // of the huge one.
        connect(iForm, &BrowseForm::pathChanged, this, [&timer, &showing] { showing = timer.elapsed(); });
        iForm->setActiveCommunicationHandler(iHandler);
        QVERIFY(show(QStringLiteral("/")));
        QVERIFY(show(QStringLiteral("/A/"), {entry(name, 0, 100), entry("small.txt", 0, 5)}));
        QVERIFY2(showing < KViewBoundMs, qPrintable(QString::number(showing) + " ms to show"));
        // The model keeps the whole name; the view lays out a shortened one.
        QCOMPARE(model()->item(0)->text(), name);
        // The view measures and paints what the delegate's displayText() returns, so its limit of
        // 1000 characters is what keeps layout fast, however long the name in the model is.
        auto* delegate = qobject_cast<QStyledItemDelegate*>(view()->itemDelegate());
        QVERIFY(delegate);
        QVERIFY(delegate->displayText(name, QLocale()).size() <= 1000);

        timer.start();
        // repaint() paints before it returns, where update() would only schedule it, so the timer
        // covers the painting itself.
        view()->viewport()->repaint();
        view()->viewport()->repaint();
        QVERIFY2(timer.elapsed() < KViewBoundMs,
                 qPrintable(QString::number(timer.elapsed()) + " ms to repaint"));

        selectRows({0});
        timer.start();
        rightPress(0);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 10000);
        QVERIFY2(timer.elapsed() < KViewBoundMs,
                 qPrintable(QString::number(timer.elapsed()) + " ms to open the menu"));
        // The plugins saw as much of the name as a file name holds; the entry
        // shows it elided.
        QCOMPARE(menuTexts().size(), 4);
        // Found by its beginning, since the elided text cannot be spelled out in full. The
        // action's data carries the name that the plugin was given, cut to 255 characters, and
        // U+2026 is the ellipsis that eliding puts in.
        QAction* google = nullptr;
        for (QAction* action : menu()->actions())
            if (action->text().startsWith(QStringLiteral("Google \"")))
                google = action;
        QVERIFY(google);
        QCOMPARE(google->data().toString(), name.left(255));
        QVERIFY(google->text().contains(QChar(0x2026)));

        // The request names the whole file (longer than the real server takes).
        iServer->setMaxRequestBodySize(64 * 1024 * 1024);
        iServer->clearRequests();
        QAction* download = menuAction(QStringLiteral("Download"));
        QVERIFY(download);
        download->trigger();
        menu()->hide();
        // Several million characters have to be sent and parsed before the request is recorded,
        // hence a longer limit than elsewhere.
        QTRY_COMPARE_WITH_TIMEOUT(calls("download").size(), 1, 30000);
        QCOMPARE(calls("download").first(), QStringLiteral("download(string:\"/A/%1\")").arg(name));
    }

    void longNameHoldingMarkupShowsAsWrittenInItsToolTip()
    {
        // Long enough to be shortened in the view, so that its tool tip shows it whole.
        const QString name = QStringLiteral("<b>bold</b> &amp; <i>tilted</i> <a href=\"x\">link</a> ") +
                             QStringLiteral("y").repeated(1100) + QStringLiteral(".avi");
        QVERIFY(show(QStringLiteral("/A/"), {entry(name, 0, 100)}));
        const QPoint at = rowCentre(0);
        // Sent straight to the viewport, which saves waiting for the hover delay; the text can be
        // read as soon as sendEvent() returns.
        QHelpEvent help(QEvent::ToolTip, at, view()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view()->viewport(), &help);
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        // What the tool tip shows: rich text rendered, plain text as it is.
        QTextDocument shown;
        // The tool tip's label makes the same choice with the same function, so the document ends
        // up with the text a user would read.
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        // A name passed on unescaped would fail here: its tags would vanish, leaving "bold" for
        // "<b>bold</b>", and "&amp;" would turn into "&".
        QCOMPARE(shown.toPlainText(), name);
    }

    // One entry of a file name's full length: the other columns stay in view,
    // the name shows elided with the whole of it in its tool tip, and the menu
    // fits the screen.
    void longNameLeavesTheOtherColumnsInView()
    {
        const QString name = QStringLiteral("Some.Film.1999.") + QString(224, QLatin1Char('x')) +
                             QStringLiteral(".DVDRip.avi");
        // 15 characters before the filler, 224 of filler and 11 after it make 250.
        QCOMPARE(name.size(), 250);
        iForm->resize(1000, 400);
        QVERIFY(show(QStringLiteral("/A/"), {entry(name, 0, 1500000, "2011-03-04 10:00"),
                                            entry("small.txt", 0, 5, "2011-03-04 10:00")}));
        const QRect viewport = view()->viewport()->rect();
        for (int column : {BrowseForm::ESizeColumn, BrowseForm::EDateColumn}) {
            const QRect cell = view()->visualRect(model()->index(0, column));
            // Only the left and right edges matter here: a long name column would push these
            // columns out to the right.
            QVERIFY2(viewport.contains(cell.topLeft()) && cell.right() <= viewport.right(),
                     qPrintable(QStringLiteral("column %1 at %2..%3 of %4")
                                    .arg(column).arg(cell.left()).arg(cell.right()).arg(viewport.width())));
        }
        // Eliding in the middle keeps both the start of the name and its extension readable.
        QCOMPARE(view()->textElideMode(), Qt::ElideMiddle);

        const QModelIndex cell = model()->index(0, BrowseForm::ENameColumn);
        // Limited to the visible part, since the centre of a cell wider than the viewport could
        // lie outside it.
        const QPoint at = (view()->visualRect(cell) & viewport).center();
        QHelpEvent help(QEvent::ToolTip, at, view()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view()->viewport(), &help);
        // The paragraph tag makes the tip rich text, which Qt wraps; a plain line of 250
        // characters would run on in one piece. This name holds nothing to escape, so it appears
        // unchanged.
        QCOMPARE(QToolTip::text(), QStringLiteral("<p>%1</p>").arg(name));
        QToolTip::hideText();
        // hideText() takes the tip away after a short delay. Without this wait the check for the
        // short name could still see the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);
        // A short name that fits needs no tool tip.
        const QModelIndex small = model()->index(1, BrowseForm::ENameColumn);
        const QPoint smallAt = view()->visualRect(small).center();
        QHelpEvent smallHelp(QEvent::ToolTip, smallAt, view()->viewport()->mapToGlobal(smallAt));
        QCoreApplication::sendEvent(view()->viewport(), &smallHelp);
        QVERIFY(!QToolTip::isVisible());

        selectRows({0});
        rightPress(0);
        QTRY_VERIFY_WITH_TIMEOUT(menu()->isVisible(), 5000);
        const QRect screen = menu()->screen()->availableGeometry();
        // Its own width, which Qt would otherwise cut at the screen's edge.
        QVERIFY2(menu()->sizeHint().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 of %2").arg(menu()->sizeHint().width()).arg(screen.width())));
        menu()->hide();
    }

    void disconnectClearsAndUnbindStopsRequests()
    {
        QSignalSpy gone(iHandler, &CommunicationProtocolHandler::disconnected);
        // The server ends the connection, so the form learns of it only through the handler. It
        // must then drop its rows and fall back to the root path.
        iServer->closeConnections();
        QVERIFY(gone.wait(10000));
        QCOMPARE(model()->rowCount(), 0);
        QCOMPARE(iForm->path(), QStringLiteral("/"));

        // From here on no handler is bound: setPath() and upOneLevel() must both cope with that
        // and send nothing.
        iForm->setActiveCommunicationHandler(nullptr);
        iServer->clearRequests();
        iForm->setPath(QStringLiteral("/A/"));
        iForm->upOneLevel();
        QTest::qWait(100);
        QCOMPARE(iServer->requests().size(), 0);
    }
};

// Makes a main() with a QApplication, which the widgets need. It runs initTestCase() once, then
// init(), the test and cleanup() for every test and data row.
QTEST_MAIN(TestBrowseForm)
#include "tst_browseform.moc"
