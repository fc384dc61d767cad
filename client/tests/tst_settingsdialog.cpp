/*
 * Drives a real SettingsDialog through its widgets and checks the textual form of the requests
 * that a fake server records. Tests that need special data set canned replies before openDialog(),
 * because the dialog loads its tabs while it opens. A test then notes the current request count as
 * a mark, acts on widgets found by object name, and compares what was recorded from that mark on.
 * waitForCall() covers calls that must arrive, while sentUpToNow() covers clicks that must send
 * nothing. The server, handler and dialog are shared by the helpers and rebuilt for each test row.
 */
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "communicationprotocolhandler.h"
#include "serverconnectionhandler.h"
#include "settingsdialog.h"
#include "settingsrules.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "testsupport/settingsdialogprobe.h"
#include "testsupport/redirectedlink.h"

namespace {
// Method name of the requests that callsFrom() leaves out. They come on their own schedule, so
// counting them would make exact list comparisons depend on timing.
const QString KPoll = QStringLiteral("notificationrequest");

// The ids 3 and 7 differ from the row numbers 0 and 1, so a request that carried the row instead
// of the id would fail the comparison. Row 1 must yield id 7.
QList<UISite> twoSites()
{
    return {{3, "alpha", "10.0.0.3", 25000, "ann", QString()},
            {7, "beta", "10.0.0.7", 25001, "bob", QString()}};
}

// Ids 4 and 8 are again unlike the rows, and unlike the site ids, so a mix-up between the two
// lists shows in the expected text.
QList<UIUser> twoUsers()
{
    return {{"alice", QString(), 4}, {"bob", QString(), 8}};
}

// Looks through all descendants, not just direct children, so a tab's form can be passed whatever
// its layout nesting. Gives null, after a warning with the wanted name, when there is no widget of
// that type and name.
template <class T> T* child(QObject* aParent, const QString& aName)
{
    T* found = aParent->findChild<T*>(aName);
    if (!found)
        qWarning() << "no" << aName << "in" << aParent->objectName();
    return found;
}
} // namespace

// The settings dialog against the fake administration server: what each tab
// sends, and when.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row as well as each plain test, so
    // replies set and requests recorded for one row can't reach the next.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name plus "_data": that one fills the table,
    // then the test runs once per row and reads its columns with QFETCH. The column names and
    // types must match on both sides.
    void serverPropertiesRules_data();
    void serverPropertiesRules();

    void openingAsksEveryTabInOrderAndClosingSendsNothing();
    void everyTabShowsItsTextsWhole();
    void newAndSaveAddsWithoutId_data();
    void newAndSaveAddsWithoutId();
    void editSavesTheLoadedId_data();
    void editSavesTheLoadedId();
    void reloadWithoutTheEditedRowClosesTheEditor();
    void deleteSendsTheCurrentIdAndReloads_data();
    void deleteSendsTheCurrentIdAndReloads();
    void passwordFieldGivesBackWhatFocusTook();
    void passwordTypedForOneRecordStaysWithIt_data();
    void passwordTypedForOneRecordStaysWithIt();

    void propertiesFillSaveAndReadBack();
    void propertiesFaultLeavesSaveDisabled();
    void propertiesRefuseWhatTheServerCannotTake_data();
    void propertiesRefuseWhatTheServerCannotTake();

    void sharesOnTheBuiltInLinkOfferTheFolderChooser();
    void sharesOnARemoteLinkTakeATypedServerPath();

private:
    // Hands the link to the handler and waits up to 10 seconds for it to report a connection.
    void connectLink(ServerConnectionHandler* aLink);
    // Opens the dialog and waits until every tab has had its first answer.
    void openDialog();
    // Finds the page by its visible title, so renaming a tab means changing the tests that name
    // it. Needs an open dialog.
    QWidget* tab(const QString& aTitle) const;
    // The calls after the first aFrom requests, polls left out.
    QStringList callsFrom(int aFrom) const;
    // Waits for a call of aMethod at or after request aFrom; its text.
    QString waitForCall(const QString& aMethod, int aFrom);
    // Everything sent from aFrom on, up to a fence request sent now: what
    // the clicks before it sent, once the link carried it all.
    QStringList sentUpToNow(int aFrom);

    // Declared in order of dependence: the handler talks to the server and the dialog is given a
    // plain pointer to the handler. Members are destroyed in reverse, which matches cleanup().
    std::unique_ptr<FakeAdminServer> iServer;
    std::unique_ptr<CommunicationProtocolHandler> iHandler;
    std::unique_ptr<SettingsDialog> iDialog;
};

void TestSettingsDialog::init()
{
    iServer = std::make_unique<FakeAdminServer>();
    iHandler = std::make_unique<CommunicationProtocolHandler>();
}

void TestSettingsDialog::cleanup()
{
    // The dialog goes first because it was opened on the handler, and the server last because the
    // handler's link leads to it. Another order would leave a living object with a dangling
    // partner.
    iDialog.reset();
    iHandler.reset();
    iServer.reset();
}

void TestSettingsDialog::connectLink(ServerConnectionHandler* aLink)
{
    iHandler->setServerConnection(aLink);
    QTRY_VERIFY_WITH_TIMEOUT(iHandler->isConnected(), 10000);
}

void TestSettingsDialog::openDialog()
{
    // A test that needs another kind of link connects it before calling this, and that link is
    // then kept. Otherwise an ordinary connection to the fake server is made here.
    if (!iHandler->isConnected()) {
        auto* link = new ServerConnectionHandler(nullptr);
        iServer->connectClient(*link);
        connectLink(link);
    }
    iDialog = SettingsDialogProbe::open(iHandler.get());
    QVERIFY(iDialog);
}

QWidget* TestSettingsDialog::tab(const QString& aTitle) const
{
    return SettingsDialogProbe::tab(*iDialog, aTitle);
}

QStringList TestSettingsDialog::callsFrom(int aFrom) const
{
    QStringList calls;
    // Requests are only read, never removed, so an index taken earlier as a mark stays valid and
    // callsFrom(0) gives the whole history of the test.
    for (int i = aFrom; i < iServer->requests().count(); ++i) {
        if (iServer->requests().at(i).iMethod != KPoll)
            calls.append(iServer->requests().at(i).text());
    }
    return calls;
}

QString TestSettingsDialog::waitForCall(const QString& aMethod, int aFrom)
{
    // Stays empty if the call does not come within 10 seconds. Callers compare the result with the
    // expected text, so a timeout shows up as a failed comparison with an empty string.
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            for (int i = aFrom; i < iServer->requests().count(); ++i) {
                if (iServer->requests().at(i).iMethod == aMethod) {
                    found = iServer->requests().at(i).text();
                    return true;
                }
            }
            return false;
        },
        10000);
    return found;
}

QStringList TestSettingsDialog::sentUpToNow(int aFrom)
{
    // Proving that nothing was sent needs a known end point, not a pause of guessed length. The
    // request sent here follows whatever the clicks sent, so once it is recorded the earlier ones
    // are too. Its own text is then taken out: a click that sent nothing leaves an empty list.
    iHandler->getOnlineSites();
    waitForCall("getonlinesites", aFrom);
    QStringList calls = callsFrom(aFrom);
    calls.removeAll("getonlinesites()");
    return calls;
}

void TestSettingsDialog::serverPropertiesRules_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");

    // The rows sit on both sides of each limit: 1 and 65535 pass, 0 and 65536 fail. A relative
    // path with a trailing slash is accepted, while a path of blanks counts as empty.
    QTest::newRow("lowest port") << 1 << "/srv/in" << true;
    QTest::newRow("highest port") << 65535 << "./downloads/" << true;
    QTest::newRow("port 0") << 0 << "/srv/in" << false;
    QTest::newRow("negative port") << -1 << "/srv/in" << false;
    QTest::newRow("port above 16 bits") << 65536 << "/srv/in" << false;
    QTest::newRow("empty path") << 25000 << "" << false;
    QTest::newRow("blank path") << 25000 << "  " << false;
    // Port 0 and an empty path are both wrong here; the other rejected rows each break one rule
    // alone.
    QTest::newRow("fault reply's values") << 0 << "" << false;
}

void TestSettingsDialog::serverPropertiesRules()
{
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // The rule function returns a problem text, and an empty text means the values are accepted.
    // Only that is compared here; the wording is checked through the dialog in
    // propertiesRefuseWhatTheServerCannotTake().
    QCOMPARE(SettingsRules::serverPropertiesProblem(port, path).isEmpty(), accepted);
}

void TestSettingsDialog::openingAsksEveryTabInOrderAndClosingSendsNothing()
{
    openDialog();
    // An exact list, so a request sent twice, left out or sent in another order fails. The order
    // is that of the tabs checked below.
    QCOMPARE(callsFrom(0), QStringList({"getsites()", "getshares()", "getusers()",
                                        "getserverproperties()"}));
    auto* tabs = iDialog->findChild<QTabWidget*>("tabWidget");
    QCOMPARE(tabs->count(), 4);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    QCOMPARE(titles, QStringList({"Sites", "Shares", "Users", "Properties"}));
    QCOMPARE(tabs->currentIndex(), 0);

    // Unsaved edits go with the dialog.
    child<QLineEdit>(tab("Properties"), "lineEdit")->setText("/elsewhere");
    // Taken after the edit and before the click, so a save caused by either closing or rejecting
    // the dialog would land behind the mark.
    int const mark = iServer->requests().count();
    child<QPushButton>(iDialog.get(), "pushButton")->click();
    QCOMPARE(iDialog->result(), int(QDialog::Rejected));
    QCOMPARE(sentUpToNow(mark), QStringList());
}

void TestSettingsDialog::everyTabShowsItsTextsWhole()
{
    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    openDialog();
    iDialog->show();
    // Sizes and visibility mean something only once the window is on screen and its layouts have
    // run, hence the wait before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(iDialog.get()));
    auto* tabs = iDialog->findChild<QTabWidget*>("tabWidget");
    QVERIFY(iDialog->rect().contains(tabs->geometry()));
    for (int i = 0; i < tabs->count(); ++i) {
        // Only the current page of a tab widget is visible, so each page must be brought forward
        // or the loop below would skip its widgets.
        tabs->setCurrentIndex(i);
        QWidget* form = tabs->widget(i);
        // The editors open, with the placeholder in the password field.
        if (form->findChild<QLineEdit*>("passwordEdit"))
            SettingsDialogProbe::selectRow(form, 0);
        // The message label is hidden until there is something to say. Saving port 0 is refused
        // and makes it appear, so the page is measured with the label taking up room.
        if (auto* label = form->findChild<QLabel*>("messageLabel")) {
            child<QSpinBox>(form, "spinBox")->setValue(0);
            child<QPushButton>(form, "saveButton")->click();
            QVERIFY(label->isVisible());
        }
        // Showing the label or opening the editor only posts layout requests. Handling them here
        // makes the sizes read below the final ones.
        QCoreApplication::processEvents();
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            // Names starting with "qt_" belong to helper widgets that Qt creates inside its own
            // controls, such as the line edit in a spin box. Their sizes are Qt's concern.
            if (!widget->isVisible() || widget->objectName().startsWith("qt_"))
                continue;
            // Names the culprit in the failure output, for example "Users/passwordEdit", since one
            // loop covers all pages.
            QString const where = tabs->tabText(i) + "/" + widget->objectName();
            QVERIFY2(widget->width() >= widget->minimumSizeHint().width() &&
                         widget->height() >= widget->minimumSizeHint().height(),
                     qPrintable(where));
            // Text is measured only where it must fit on one line. Word-wrapped labels may use
            // several lines, and a line edit scrolls its contents, so for an edit only the
            // placeholder of an empty field counts.
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
                text = label->text();
            else if (auto* edit = qobject_cast<QLineEdit*>(widget))
                text = edit->text().isEmpty() ? edit->placeholderText() : QString();
            if (!text.isEmpty())
                QVERIFY2(widget->fontMetrics().horizontalAdvance(text) <= widget->contentsRect().width(),
                         qPrintable(where));
        }
    }
}

void TestSettingsDialog::newAndSaveAddsWithoutId_data()
{
    QTest::addColumn<QString>("tabTitle");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("reload");

    // The expected text spells out the defaults that "New" puts in the fields, down to port 25000,
    // and has no id member. With no id the request describes a new record, in contrast to the rows
    // of editSavesTheLoadedId_data().
    QTest::newRow("site with its defaults")
        << "Sites" << QString()
        << R"(addsite(struct{name=string:"<new>",address=string:"0.0.0.0",port=int:25000,username=string:"<name>",password=string:""}))"
        << "getsites()";
    // The blank in the password checks that it is sent exactly as typed.
    QTest::newRow("site with a typed password")
        << "Sites" << "pa ss"
        << R"(addsite(struct{name=string:"<new>",address=string:"0.0.0.0",port=int:25000,username=string:"<name>",password=string:"pa ss"}))"
        << "getsites()";
    QTest::newRow("user with a typed password")
        << "Users" << "s3cret"
        << R"(adduser(struct{username=string:"<name>",password=string:"s3cret"}))"
        << "getusers()";
}

void TestSettingsDialog::newAndSaveAddsWithoutId()
{
    QFETCH(QString, tabTitle);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QFETCH(QString, reload);

    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    iServer->setReply("getusers", FakeReplies::users(twoUsers()));
    openDialog();
    QWidget* form = tab(tabTitle);
    auto* save = child<QPushButton>(form, "saveButton");
    auto* passwordEdit = child<QLineEdit>(form, "passwordEdit");
    // isHidden() is used because this dialog is never shown: isVisible() would be false for every
    // widget in it, whereas isHidden() tells whether the button itself was hidden.
    QVERIFY(save->isHidden());
    QVERIFY(!passwordEdit->isEnabled());

    // A loaded row first: "New" must not keep its id or anything of it.
    SettingsDialogProbe::selectRow(form, 1);
    passwordEdit->setText("typed for the old row");
    int const mark = iServer->requests().count();
    child<QPushButton>(form, "newButton")->click();
    // While a new record is being edited "New" can't be pressed again, and the list has no current
    // row. Text typed for the previously chosen row must be gone as well.
    QVERIFY(!child<QPushButton>(form, "newButton")->isEnabled());
    QVERIFY(!child<QListView>(form, "listView")->currentIndex().isValid());
    QCOMPARE(passwordEdit->text(), QString());
    passwordEdit->setText(password);
    save->click();

    // section() cuts "getsites()" at the bracket to get the bare method name that waitForCall()
    // looks for. The reload comes after the add, so once it is recorded both calls can be
    // compared.
    QCOMPARE(waitForCall(reload.section('(', 0, 0), mark), reload);
    QCOMPARE(callsFrom(mark), QStringList({expected, reload}));
    // The editor is closed until a row or "New" is chosen again.
    QVERIFY(!passwordEdit->isEnabled());
    QCOMPARE(passwordEdit->text(), QString());
    QVERIFY(save->isHidden());
    QVERIFY(child<QPushButton>(form, "newButton")->isEnabled());
}

void TestSettingsDialog::editSavesTheLoadedId_data()
{
    QTest::addColumn<QString>("tabTitle");
    QTest::addColumn<QString>("nameEditName");
    QTest::addColumn<bool>("reloadBeforeSave");
    QTest::addColumn<QString>("expected");

    // Only the name differs from the loaded record; address, port and user name must come back
    // unchanged together with id 7. The empty password stands for a field that was not touched.
    QString const site =
        R"(addsite(struct{name=string:"beta 2",address=string:"10.0.0.7",port=int:25001,username=string:"bob",password=string:"",id=int:7}))";
    QString const user = R"(adduser(struct{username=string:"beta 2",password=string:"",id=int:8}))";
    QTest::newRow("site") << "Sites" << "nameEdit" << false << site;
    QTest::newRow("site, list reloaded before Save") << "Sites" << "nameEdit" << true << site;
    QTest::newRow("user") << "Users" << "usernameEdit" << false << user;
    QTest::newRow("user, list reloaded before Save") << "Users" << "usernameEdit" << true << user;
}

void TestSettingsDialog::editSavesTheLoadedId()
{
    QFETCH(QString, tabTitle);
    QFETCH(QString, nameEditName);
    QFETCH(bool, reloadBeforeSave);
    QFETCH(QString, expected);

    bool const sites = tabTitle == "Sites";
    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    iServer->setReply("getusers", FakeReplies::users(twoUsers()));
    openDialog();
    QWidget* form = tab(tabTitle);
    auto* list = child<QListView>(form, "listView");
    auto* nameEdit = child<QLineEdit>(form, nameEditName);
    auto* passwordEdit = child<QLineEdit>(form, "passwordEdit");
    // Row 1 is chosen next, so the list must already hold its two records when openDialog()
    // returns.
    QCOMPARE(list->model()->rowCount(), 2);

    SettingsDialogProbe::selectRow(form, 1);
    QCOMPARE(nameEdit->text(), QString(sites ? "beta" : "bob"));
    if (sites)
        QCOMPARE(child<QLineEdit>(form, "portEdit")->text(), QString("25001"));
    // Nothing stored is shown; an untouched field keeps the stored password.
    QCOMPARE(passwordEdit->text(), QString());
    QCOMPARE(passwordEdit->placeholderText(), QString("(unchanged)"));
    // Checked on the field itself: typed characters must be masked.
    QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
    nameEdit->setText("beta 2");

    if (reloadBeforeSave) {
        // A change elsewhere: the list comes again with a new first row, so
        // the edited record moves down.
        QList<UISite> moreSites = twoSites();
        // After the reload the site rows hold ids 9, 3 and 7. The edited "beta" has moved from row
        // 1 to row 2; a dialog that remembered the row number would now save over "alpha" with id
        // 3. The users shift the same way, from 4, 8 to 12, 4, 8.
        moreSites.prepend({9, "aardvark", "10.0.0.9", 25000, "zed", QString()});
        QList<UIUser> moreUsers = twoUsers();
        moreUsers.prepend({"aaron", QString(), 12});
        iServer->setReply("getsites", FakeReplies::sites(moreSites));
        iServer->setReply("getusers", FakeReplies::users(moreUsers));
        // Only the list under test is announced as changed, although both replies were replaced.
        iServer->notify({sites ? "sites" : "users"});
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 3, 10000);
        // The selection has to follow the record, not stay at its old position.
        QCOMPARE(list->currentIndex().row(), 2);
        // What the user typed survives the reload.
        QCOMPARE(nameEdit->text(), QString("beta 2"));
        QVERIFY(nameEdit->isEnabled());
    }

    int const mark = iServer->requests().count();
    child<QPushButton>(form, "saveButton")->click();
    QCOMPARE(waitForCall(sites ? "addsite" : "adduser", mark), expected);
}

void TestSettingsDialog::reloadWithoutTheEditedRowClosesTheEditor()
{
    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    openDialog();
    QWidget* form = tab("Sites");
    SettingsDialogProbe::selectRow(form, 1);
    QVERIFY(child<QLineEdit>(form, "nameEdit")->isEnabled());

    // The new reply keeps only "alpha", so id 7, open in the editor, no longer exists. Saving it
    // afterwards would send an id the server's list does not have, which is why the editor must
    // close and empty itself.
    iServer->setReply("getsites", FakeReplies::sites({twoSites().first()}));
    iServer->notify({"sites"});
    QTRY_COMPARE_WITH_TIMEOUT(child<QListView>(form, "listView")->model()->rowCount(), 1, 10000);
    QVERIFY(!child<QLineEdit>(form, "nameEdit")->isEnabled());
    QCOMPARE(child<QLineEdit>(form, "nameEdit")->text(), QString());
    QVERIFY(child<QPushButton>(form, "saveButton")->isHidden());
}

void TestSettingsDialog::deleteSendsTheCurrentIdAndReloads_data()
{
    QTest::addColumn<QString>("tabTitle");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("reload");

    // The ids are those of the second row in each list: 7 for "beta", 8 for "bob" and 6 for
    // "/srv/b".
    QTest::newRow("site") << "Sites" << "removesite(int:7)" << "getsites()";
    QTest::newRow("user") << "Users" << "removeuser(int:8)" << "getusers()";
    QTest::newRow("share") << "Shares" << "removeshare(int:6)" << "getshares()";
}

void TestSettingsDialog::deleteSendsTheCurrentIdAndReloads()
{
    QFETCH(QString, tabTitle);
    QFETCH(QString, expected);
    QFETCH(QString, reload);

    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    iServer->setReply("getusers", FakeReplies::users(twoUsers()));
    iServer->setReply("getshares", FakeReplies::shares({{"/srv/a", 5}, {"/srv/b", 6}}));
    openDialog();
    QWidget* form = tab(tabTitle);
    auto* remove = child<QPushButton>(form, "deleteButton");

    int mark = iServer->requests().count();
    // No row has been chosen yet, so there is no id to remove and the click must stay without
    // effect.
    remove->click();
    QCOMPARE(sentUpToNow(mark), QStringList());

    SettingsDialogProbe::selectRow(form, 1);
    // Taken anew because sentUpToNow() has itself added a request, which must lie before the mark
    // for the exact comparison below.
    mark = iServer->requests().count();
    remove->click();
    QCOMPARE(waitForCall(reload.section('(', 0, 0), mark), reload);
    QCOMPARE(callsFrom(mark), QStringList({expected, reload}));
}

void TestSettingsDialog::passwordFieldGivesBackWhatFocusTook()
{
    iServer->setReply("getusers", FakeReplies::users(twoUsers()));
    openDialog();
    iDialog->show();
    auto* tabs = iDialog->findChild<QTabWidget*>("tabWidget");
    // A widget on a page that is not current can't hold the keyboard focus, so the page is
    // switched before any typing.
    tabs->setCurrentWidget(tab("Users"));
    QWidget* form = tab("Users");
    SettingsDialogProbe::selectRow(form, 0);
    auto* usernameEdit = child<QLineEdit>(form, "usernameEdit");
    auto* passwordEdit = child<QLineEdit>(form, "passwordEdit");
    // Focus events reach a widget only while its window is active. Without this wait the
    // setFocus() calls below might not trigger the field's emptying and restoring.
    QVERIFY(QTest::qWaitForWindowActive(iDialog.get()));

    passwordEdit->setFocus();
    QTest::keyClicks(passwordEdit, "new one");
    usernameEdit->setFocus();
    QCOMPARE(passwordEdit->text(), QString("new one"));

    // Entering empties the field; leaving it empty brings back what it held,
    // also after typing and deleting.
    passwordEdit->setFocus();
    QCOMPARE(passwordEdit->text(), QString());
    QTest::keyClicks(passwordEdit, "x");
    // The field is empty again but was edited in between, so restoring must depend on its contents
    // on leaving, not on whether a key was pressed. "new one" is still the remembered text.
    QTest::keyClick(passwordEdit, Qt::Key_Backspace);
    usernameEdit->setFocus();
    QCOMPARE(passwordEdit->text(), QString("new one"));
}

void TestSettingsDialog::passwordTypedForOneRecordStaysWithIt_data()
{
    QTest::addColumn<QString>("tabTitle");
    QTest::addColumn<QString>("expected");

    // Both rows expect the second record exactly as loaded, with an empty password. "for the
    // first" appearing here would mean that the first record's password was carried over to
    // another one.
    QTest::newRow("site")
        << "Sites"
        << R"(addsite(struct{name=string:"beta",address=string:"10.0.0.7",port=int:25001,username=string:"bob",password=string:"",id=int:7}))";
    QTest::newRow("user") << "Users" << R"(adduser(struct{username=string:"bob",password=string:"",id=int:8}))";
}

void TestSettingsDialog::passwordTypedForOneRecordStaysWithIt()
{
    QFETCH(QString, tabTitle);
    QFETCH(QString, expected);

    iServer->setReply("getsites", FakeReplies::sites(twoSites()));
    iServer->setReply("getusers", FakeReplies::users(twoUsers()));
    openDialog();
    iDialog->show();
    QWidget* form = tab(tabTitle);
    iDialog->findChild<QTabWidget*>("tabWidget")->setCurrentWidget(form);
    QVERIFY(QTest::qWaitForWindowActive(iDialog.get()));
    auto* passwordEdit = child<QLineEdit>(form, "passwordEdit");

    SettingsDialogProbe::selectRow(form, 0);
    passwordEdit->setFocus();
    QTest::keyClicks(passwordEdit, "for the first");
    QCOMPARE(passwordEdit->text(), QString("for the first"));

    // Choosing the other record, as a click on the list would: what was typed
    // belongs to the first one and must not be saved as the second one's.
    child<QListView>(form, "listView")->setFocus();
    // Moving the focus first matters: the password field handles losing it while the first row is
    // still current. The change of row must then drop both the shown text and whatever the field
    // remembered.
    SettingsDialogProbe::selectRow(form, 1);
    QCOMPARE(passwordEdit->text(), QString());
    int const mark = iServer->requests().count();
    child<QPushButton>(form, "saveButton")->click();
    QCOMPARE(waitForCall(tabTitle == "Sites" ? "addsite" : "adduser", mark), expected);
}

void TestSettingsDialog::propertiesFillSaveAndReadBack()
{
    // Queued replies are used up one per request: the first answers the load on opening, the
    // second the read-back after saving. The second deliberately differs from what is typed below,
    // so the final check can tell the server's answer from the user's input.
    iServer->queueReply("getserverproperties", FakeReplies::serverProperties({25010, "/srv/old"}));
    iServer->queueReply("getserverproperties", FakeReplies::serverProperties({2121, "/srv/kept"}));
    openDialog();
    QWidget* form = tab("Properties");
    auto* port = child<QSpinBox>(form, "spinBox");
    auto* path = child<QLineEdit>(form, "lineEdit");
    auto* save = child<QPushButton>(form, "saveButton");
    // The spin box lets 0 in although the server port starts at 1. The fault case shows 0, and the
    // refusal of 0 happens on saving, so raising this minimum would break both tests.
    QCOMPARE(port->minimum(), 0);
    QCOMPARE(port->maximum(), 65535);
    QCOMPARE(port->value(), 25010);
    QCOMPARE(path->text(), QString("/srv/old"));
    QVERIFY(save->isEnabled());

    port->setValue(2121);
    path->setText("/srv/in");
    int const mark = iServer->requests().count();
    save->click();
    // Offered again only once the read-back has arrived.
    QVERIFY(!save->isEnabled());
    QCOMPARE(waitForCall("getserverproperties", mark), QString("getserverproperties()"));
    // One save followed by one read-back, and the save carries both values even if only one had
    // changed.
    QCOMPARE(callsFrom(mark),
             QStringList({R"(setserverproperties(struct{port=int:2121,downloadpath=string:"/srv/in"}))",
                          "getserverproperties()"}));
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 10000);
    // The user typed "/srv/in", but the field must end up with what the server reports it has
    // stored.
    QCOMPARE(path->text(), QString("/srv/kept"));
}

void TestSettingsDialog::propertiesFaultLeavesSaveDisabled()
{
    iServer->setReply("getserverproperties", FakeReplies::fault(1, "no settings"));
    openDialog();
    QWidget* form = tab("Properties");
    // After a failed load the fields hold no real settings, so saving them must not be possible.
    // The label tells the user why, and the port shows 0.
    QVERIFY(!child<QPushButton>(form, "saveButton")->isEnabled());
    QVERIFY(!child<QLabel>(form, "messageLabel")->isHidden());
    QCOMPARE(child<QSpinBox>(form, "spinBox")->value(), 0);
}

void TestSettingsDialog::propertiesRefuseWhatTheServerCannotTake_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("port 0") << 0 << "/srv/in" << "The server port must be between 1 and 65535.";
    QTest::newRow("empty path") << 2121 << "" << "The download path must not be empty.";
}

void TestSettingsDialog::propertiesRefuseWhatTheServerCannotTake()
{
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, message);

    openDialog();
    QWidget* form = tab("Properties");
    // Set after openDialog(), since the answer to the load fills these fields and would overwrite
    // earlier values.
    child<QSpinBox>(form, "spinBox")->setValue(port);
    child<QLineEdit>(form, "lineEdit")->setText(path);
    int const mark = iServer->requests().count();
    child<QPushButton>(form, "saveButton")->click();
    QCOMPARE(sentUpToNow(mark), QStringList());
    auto* label = child<QLabel>(form, "messageLabel");
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), message);
    // A refusal is not a save in progress: the button stays usable so that the user can correct
    // the value and try again.
    QVERIFY(child<QPushButton>(form, "saveButton")->isEnabled());
}

void TestSettingsDialog::sharesOnTheBuiltInLinkOfferTheFolderChooser()
{
    auto* link = new RedirectedLink(*iServer);
    // connectLink() does not fit here, because serverStarted() has to be called between handing
    // over the link and waiting for the connection. openDialog() later finds the handler connected
    // and keeps this link.
    iHandler->setServerConnection(link);
    link->serverStarted();
    QTRY_VERIFY_WITH_TIMEOUT(iHandler->isConnected(), 10000);
    // The premise of the test: with a local server, client and server see the same folders, so a
    // chooser on this machine gives a path the server can use.
    QVERIFY(link->isConnectedToLocalServer());
    openDialog();
    QWidget* form = tab("Shares");
    QTemporaryDir folder;

    // Cancelled: nothing is sent.
    int mark = iServer->requests().count();
    child<QPushButton>(form, "newButton")->click();
    // The click must return with the chooser still open, as a child of the form, or the test could
    // not find and operate it. A chooser run with a blocking exec() would hang the test.
    auto* chooser = form->findChild<QFileDialog*>("folderChooser");
    QVERIFY(chooser);
    QCOMPARE(QDir(chooser->directory()).absolutePath(), QDir::homePath());
    QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
    chooser->reject();
    QCOMPARE(sentUpToNow(mark), QStringList());

    mark = iServer->requests().count();
    child<QPushButton>(form, "newButton")->click();
    chooser = form->findChild<QFileDialog*>("folderChooser");
    QVERIFY(chooser);
    // Nothing is selected inside the directory, so accepting takes the directory itself, and its
    // path is expected in the addshare call.
    chooser->setDirectory(folder.path());
    // Public through QDialog, where the chooser checks and takes its folder.
    static_cast<QDialog*>(chooser)->accept();
    QCOMPARE(waitForCall("getshares", mark), QString("getshares()"));
    QCOMPARE(callsFrom(mark), QStringList({QString(R"(addshare(struct{localpath=string:"%1"}))")
                                                   .arg(folder.path()),
                                           "getshares()"}));
}

void TestSettingsDialog::sharesOnARemoteLinkTakeATypedServerPath()
{
    openDialog();
    QWidget* form = tab("Shares");
    int const mark = iServer->requests().count();
    child<QPushButton>(form, "newButton")->click();
    // openDialog() has made the ordinary connection here. A local chooser would list this
    // machine's folders, which say nothing about those of a remote server, so none may appear.
    QVERIFY(!form->findChild<QFileDialog*>());
    auto* pathDialog = form->findChild<QInputDialog*>("serverPathDialog");
    QVERIFY(pathDialog);
    QCOMPARE(pathDialog->labelText(), QString("Folder path on the server:"));
    // Sets the text directly, then accepts. The path is one on the server and need not exist on
    // the machine running the test.
    pathDialog->setTextValue("/srv/music");
    pathDialog->accept();
    QCOMPARE(waitForCall("getshares", mark), QString("getshares()"));
    QCOMPARE(callsFrom(mark),
             QStringList({R"(addshare(struct{localpath=string:"/srv/music"}))", "getshares()"}));
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
