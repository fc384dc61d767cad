/*
 * Drives a MainWindow through its named child widgets and actions, then compares what it shows
 * (label text, indicator picture, status bar, message boxes) with what its ServerConnectionHandler
 * is doing. Tests about the built-in server share one node and one ServerManager, started once
 * before the first test; the others pass a null manager. A FakeAdminServer made by a test is kept
 * in iServer and deleted by cleanup(), which runs after each data row. cleanup() also checks that
 * no failure box is left open, so a test has to destroy its window before it returns.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>

#include "browseform.h"
#include "mainwindow.h"
#include "remoteadmindialog.h"
#include "serverconnectionhandler.h"
#include "settingsdialog.h"
#include "servermanager.h"
#include "testsupport/adminnode.h"
#include "testsupport/fakeadminserver.h"

using State = ServerConnectionHandler::KConnectionState;
using Type = ServerConnectionHandler::KConnectionType;

namespace {
// Compared as a QImage because QPixmap has no equality operator. Loading through QPixmap first
// takes the expected picture down the same road as the label's pixmap in indicator().
QImage picture(const QString& aResource)
{
    return QPixmap(aResource).toImage();
}

// The "Failed to connect to the server" boxes that are open.
QList<QMessageBox*> failureBoxes()
{
    // A message box is a window of its own even when it has a parent, so the search goes over the
    // top-level widgets. The text must match exactly, and a box that is closed but not yet deleted
    // is not counted.
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text() == QLatin1String("Failed to connect to the server"))
            boxes << box;
    }
    return boxes;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number is read before probe is destroyed, and
    // its destruction ends the listening, so a connection attempt to the returned port is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Keeps the order of arrival and drops the other calls a window makes. An entry reads like
// dir(string:"/A/"), which is the form the path tests search for.
QStringList dirCalls(const FakeAdminServer& aServer)
{
    QStringList calls;
    for (const FakeAdminServer::Request& request : aServer.requests())
        if (request.iMethod == QLatin1String("dir"))
            calls << request.text();
    return calls;
}
} // namespace

// The main window on a fake administration server, and on a real built-in
// server where going back to it is the point.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase() and cleanupTestCase() run once around the whole set, cleanup() after every
    // test function and data row.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void indicatorFollowsTheLink_data();
    void indicatorFollowsTheLink();
    void returnInThePathFieldBrowses_data();
    void returnInThePathFieldBrowses();
    void manageRemoteServerAndBackToTheBuiltInServer();
    void remoteDialogCancelledOrFailed_data();
    void remoteDialogCancelledOrFailed();
    void remoteFailureNamesItsCause_data();
    void remoteFailureNamesItsCause();
    void settingsOpenOnTheWindowsLinkAndGoWithTheWindow();
    void minimisingEmitsMinimizedAndTheWindowGoes();

private:
    // Finds the handler among the window's descendants, so a test works on the very link the
    // window listens to and not on one of its own.
    ServerConnectionHandler* link(MainWindow& aWindow) const
    {
        return aWindow.findChild<ServerConnectionHandler*>();
    }
    // Looked up by object name: renaming the label in the form still compiles, but gives a null
    // pointer here.
    QString text(MainWindow& aWindow) const
    {
        return aWindow.findChild<QLabel*>(QStringLiteral("connectionText"))->text();
    }
    QImage indicator(MainWindow& aWindow) const
    {
        return aWindow.findChild<QLabel*>(QStringLiteral("connectionIndicator"))->pixmap().toImage();
    }
    // Triggering the returned action has the same effect as choosing it in the menu. As with the
    // labels, the name is only resolved at run time.
    QAction* action(MainWindow& aWindow, const char* aName) const
    {
        return aWindow.findChild<QAction*>(QLatin1String(aName));
    }
    // Opens "Manage remote server" and answers it.
    void answerRemoteDialog(MainWindow& aWindow, const QString& aAddress, int aPort,
                            const QString& aToken, const QString& aCertificate, bool aAccept);

    // Made before the manager and deleted after it.
    AdminNode* iNode = nullptr;
    // Shared by the tests on the built-in server, so the server starts once and its start-up time
    // is paid once.
    ServerManager* iManager = nullptr;
    // Null unless the running test made a server. It outlives the test's window, because cleanup()
    // runs after the test function has returned.
    FakeAdminServer* iServer = nullptr;
};

// When a check fails here QtTest runs none of the test functions, so the tests can take a started
// manager for granted.
void TestMainWindow::initTestCase()
{
    iNode = new AdminNode(false);
    iManager = new ServerManager;
    QSignalSpy started(iManager, &ServerManager::started);
    iManager->startCorvantelixServerWithLocalAdminInterface();
    // wait() runs the event loop until started() arrives, for at most 30 seconds.
    QVERIFY(started.wait(30000));
}

// Deletes in the reverse order of initTestCase().
void TestMainWindow::cleanupTestCase()
{
    delete iManager;
    delete iNode;
}

// Runs after a failed test too. The pointer is reset because a following test may make no server:
// its cleanup() then deletes null, which does nothing, and not the same object a second time.
void TestMainWindow::cleanup()
{
    delete iServer;
    iServer = nullptr;
    // Every box belonged to a window that is gone.
    QCOMPARE(failureBoxes().size(), 0);
}

// Returns as soon as the button is clicked and does not wait for the link, so callers can check
// what changes at once and then wait for the rest. A failed check in here leaves only this
// function: the test is marked as failed, but its caller runs on.
void TestMainWindow::answerRemoteDialog(MainWindow& aWindow, const QString& aAddress, int aPort,
                                        const QString& aToken, const QString& aCertificate,
                                        bool aAccept)
{
    // trigger() has to return with the dialog still open, or the lines that fill it in would not
    // be reached.
    action(aWindow, "actionConnectRemoteServer")->trigger();
    auto* dialog = aWindow.findChild<RemoteAdminDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QLineEdit*>(QStringLiteral("addressLineEdit"))->setText(aAddress);
    dialog->findChild<QSpinBox*>(QStringLiteral("portSpinBox"))->setValue(aPort);
    dialog->findChild<QLineEdit*>(QStringLiteral("tokenLineEdit"))->setText(aToken);
    dialog->findChild<QLineEdit*>(QStringLiteral("certificateLineEdit"))->setText(aCertificate);
    // The object name okButton belongs to the whole button box; the Ok and Cancel buttons are then
    // asked from it by their standard role.
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("okButton"));
    buttons->button(aAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
}

// Each row is one change of state for one kind of link, with the text, picture and box it must
// lead to. Only connecting to disconnected, an attempt that failed, opens a box; connected to
// disconnected, a link that dropped, changes just the text and the picture.
void TestMainWindow::indicatorFollowsTheLink_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<State>("oldState");
    QTest::addColumn<State>("newState");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("box");

    const State off = ServerConnectionHandler::EDisconnectedState;
    const State connecting = ServerConnectionHandler::EConnectingState;
    const State on = ServerConnectionHandler::EConnectedState;
    const QString online = QStringLiteral(":/graphics/onlineIndicator.png");
    const QString busy = QStringLiteral(":/graphics/connectingIndicator.png");
    const QString offline = QStringLiteral(":/graphics/offlineIndicator.png");
    const QString lost = QStringLiteral("Lost connection to the internal server!");

    // The built-in link shows no text while it connects or is connected. Its text appears only
    // once it is lost, whereas a remote link is described in every state.
    QTest::newRow("remote connected") << true << connecting << on << "Connected to remote server" << online << false;
    QTest::newRow("built-in connected") << false << connecting << on << "" << online << false;
    QTest::newRow("remote connecting") << true << off << connecting << "Connecting to remote server.." << busy << false;
    QTest::newRow("built-in connecting") << false << off << connecting << "" << busy << false;
    QTest::newRow("remote attempt failed") << true << connecting << off << "Not connected" << offline << true;
    QTest::newRow("built-in attempt failed") << false << connecting << off << lost << offline << true;
    QTest::newRow("remote link dropped") << true << on << off << "Not connected" << offline << false;
    QTest::newRow("built-in link dropped") << false << on << off << lost << offline << false;
}

// Feeds the change of state to the window by hand, so that each pair of states can be tested
// without bringing a server into it. Only the type of the link has to be real, which is why the
// remote rows connect first.
void TestMainWindow::indicatorFollowsTheLink()
{
    QFETCH(bool, remote);
    QFETCH(State, oldState);
    QFETCH(State, newState);
    QFETCH(QString, text);
    QFETCH(QString, picture);
    QFETCH(bool, box);

    // Without a ServerManager the window's link stays of no type: the
    // built-in server's rows.
    QPointer<MainWindow> window = new MainWindow(nullptr);
    // A new window already shows the disconnected look before any state change reaches it. The
    // calls need this-> and :: because the fetched variables text and picture hide the functions
    // of those names.
    QCOMPARE(this->text(*window), QStringLiteral("Lost connection to the internal server!"));
    QCOMPARE(indicator(*window), ::picture(QStringLiteral(":/graphics/offlineIndicator.png")));
    // A link becomes remote only by being connected to a server. It stays remote afterwards, so
    // the window picks the remote texts even though the states passed below are made up.
    if (remote) {
        iServer = new FakeAdminServer;
        QSignalSpy connected(link(*window), &ServerConnectionHandler::connected);
        iServer->connectClient(*link(*window));
        QVERIFY(connected.wait(10000));
        QCOMPARE(link(*window)->connectionType(), ServerConnectionHandler::ERemoteConnection);
    }

    // Called by name, with the argument types written out in full because they are matched as text
    // against the slot's signature. The result is false if no slot fits, so a renamed slot fails
    // here. Window and test share a thread, so the slot has run when the call returns.
    QVERIFY(QMetaObject::invokeMethod(window, "updateServerConnectionIndicator",
                                      Q_ARG(ServerConnectionHandler::KConnectionState, oldState),
                                      Q_ARG(ServerConnectionHandler::KConnectionState, newState)));
    QCOMPARE(this->text(*window), text);
    QCOMPARE(indicator(*window), ::picture(picture));
    // The box does not block: we are here, and it is open.
    QCOMPARE(failureBoxes().size(), box ? 1 : 0);
    if (box)
        QCOMPARE(failureBoxes().first()->windowTitle(), QStringLiteral("Error"));

    // Deleted before cleanup() counts the boxes, which proves that the box goes with its window.
    delete window;
}

// typed is put into the path field, key is pressed in it, and asked is the path the server must
// then be asked for. An empty asked means that the typed path must not be requested.
void TestMainWindow::returnInThePathFieldBrowses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("asked");
    // A slash is added at both ends where it is missing: "A/films" becomes "/A/films/", while
    // "/A/" in the next row is sent as it is.
    QTest::newRow("slash appended") << "A/films" << int(Qt::Key_Return) << "/A/films/";
    QTest::newRow("folder path kept") << "/A/" << int(Qt::Key_Return) << "/A/";
    QTest::newRow("keypad Enter does nothing") << "/A/" << int(Qt::Key_Enter) << "";
}

// The window is a local object, so it is gone before cleanup() looks for boxes and deletes the
// server.
void TestMainWindow::returnInThePathFieldBrowses()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, asked);

    MainWindow window(nullptr);
    iServer = new FakeAdminServer;
    QSignalSpy connected(link(window), &ServerConnectionHandler::connected);
    iServer->connectClient(*link(window));
    QVERIFY(connected.wait(10000));
    // Once connected, the window asks for a listing by itself. Waiting for that request first
    // keeps it apart from the one the key press causes.
    QTRY_VERIFY_WITH_TIMEOUT(!dirCalls(*iServer).isEmpty(), 10000);

    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("cwdEdit"));
    edit->setText(typed);
    QTest::keyClick(edit, Qt::Key(key));
    if (asked.isEmpty()) {
        // A request that must not come cannot be waited for, so the test gives it 300 ms to show
        // up.
        QTest::qWait(300);
        QVERIFY(!dirCalls(*iServer).contains(QStringLiteral("dir(string:\"%1\")").arg(typed)));
    } else {
        // Looks for the path anywhere in the list, because the window's own first listing is in it
        // as well.
        QTRY_VERIFY_WITH_TIMEOUT(
            dirCalls(*iServer).contains(QStringLiteral("dir(string:\"%1\")").arg(asked)), 10000);
        // The field follows the listing.
        QTRY_COMPARE_WITH_TIMEOUT(edit->text(), asked, 10000);
    }
}

// Goes from the built-in server to a remote one and back in a single window, checking at each step
// the link, the text, the picture and whether the way back is offered.
void TestMainWindow::manageRemoteServerAndBackToTheBuiltInServer()
{
    MainWindow window(iManager);
    QAction* back = action(window, "actionConnectLocalServer");
    // The action is hidden as long as the window is on the built-in server. It appears when the
    // remote dialog is accepted and goes when it is triggered, in both cases before the new link
    // is up, so those checks do not wait.
    QVERIFY(!back->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(link(window)->isConnectedToLocalServer(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(indicator(window), picture(":/graphics/onlineIndicator.png"), 10000);
    QCOMPARE(text(window), QString());

    iServer = new FakeAdminServer;
    answerRemoteDialog(window, QStringLiteral("127.0.0.1"), iServer->port(),
                       QString::fromLatin1(iServer->token()), iServer->certificateSha256(), true);
    QVERIFY(back->isVisible());
    // The first request on the new link must be the one for notifications, and it must carry the
    // token typed into the dialog.
    QVERIFY(iServer->waitForRequests(1));
    QCOMPARE(iServer->requests().first().iToken, iServer->token());
    QCOMPARE(iServer->requests().first().iMethod, QStringLiteral("notificationrequest"));
    QTRY_COMPARE_WITH_TIMEOUT(text(window), QStringLiteral("Connected to remote server"), 10000);
    QCOMPARE(indicator(window), picture(":/graphics/onlineIndicator.png"));
    QVERIFY(link(window)->isConnectedToRemoteServer());
    // The dialog may be deleted or merely hidden after Ok; either will do.
    QVERIFY(window.findChild<RemoteAdminDialog*>() == nullptr ||
            !window.findChild<RemoteAdminDialog*>()->isVisible());

    back->trigger();
    QVERIFY(!back->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(link(window)->isConnectedToLocalServer(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(text(window), QString(), 10000);
    QCOMPARE(indicator(window), picture(":/graphics/onlineIndicator.png"));
    // Going back must also close the remote connection, which only the server's own count can
    // show.
    QTRY_COMPARE_WITH_TIMEOUT(iServer->openConnections(), 0, 10000);
    QCOMPARE(failureBoxes().size(), 0);
}

// Both rows fill the dialog in alike, with a port nothing listens on; accept says whether Ok or
// Cancel is clicked.
void TestMainWindow::remoteDialogCancelledOrFailed_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("cancelled") << false;
    QTest::newRow("nothing listens") << true;
}

void TestMainWindow::remoteDialogCancelledOrFailed()
{
    QFETCH(bool, accept);
    QPointer<MainWindow> window = new MainWindow(iManager);
    QTRY_VERIFY_WITH_TIMEOUT(link(*window)->isConnectedToLocalServer(), 10000);

    answerRemoteDialog(*window, QStringLiteral("127.0.0.1"), closedPort(), QString(), QString(), accept);
    // Accepting offers the way back even though this attempt will fail, because the window has
    // then left the built-in server. Cancelling leaves the action hidden.
    QCOMPARE(action(*window, "actionConnectLocalServer")->isVisible(), accept);
    if (accept) {
        QTRY_COMPARE_WITH_TIMEOUT(failureBoxes().size(), 1, 10000);
        QCOMPARE(text(*window), QStringLiteral("Not connected"));
        QCOMPARE(indicator(*window), picture(":/graphics/offlineIndicator.png"));
        QCOMPARE(link(*window)->connectionState(), ServerConnectionHandler::EDisconnectedState);
    } else {
        // Leaves time for a wrongly started attempt to disturb the built-in link or open a box.
        QTest::qWait(200);
        QVERIFY(link(*window)->isConnectedToLocalServer());
        QCOMPARE(failureBoxes().size(), 0);
    }
    // The window goes with its box still open.
    delete window;
}

void TestMainWindow::remoteFailureNamesItsCause_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("rightToken");
    QTest::addColumn<bool>("rightCertificate");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("box");

    const QByteArray none;
    QTest::newRow("nothing listens") << "none" << true << true << none
        << "No server could be reached at 127.0.0.1:" << true;
    QTest::newRow("not TLS") << "plain" << true << true << none
        << "The TLS handshake with 127.0.0.1:" << true;
    QTest::newRow("wrong token") << "fake" << false << true << none
        << "The server refused the token (401 Unauthorized)." << true;
    QTest::newRow("another certificate") << "fake" << true << false << none
        << "The server's certificate does not match the SHA-256 fingerprint given." << true;
    // Linked, then ended by the client: the status bar says why.
    QTest::newRow("not the protocol") << "fake" << true << true << QByteArray("<html>hello</html>")
        << "The server's reply is not the administration protocol" << false;
}

// The box and the status bar say why the link failed and how to go back.
void TestMainWindow::remoteFailureNamesItsCause()
{
    QFETCH(QString, server);
    QFETCH(bool, rightToken);
    QFETCH(bool, rightCertificate);
    QFETCH(QByteArray, reply);
    QFETCH(QString, cause);
    QFETCH(bool, box);

    // Declared outside the branch so that it goes on listening while the window connects. In the
    // other rows it never listens.
    QTcpServer plain;
    // The row in which nothing listens keeps this port; the other two kinds of server replace it.
    quint16 port = closedPort();
    QString token;
    QString certificate;
    if (server == QLatin1String("plain")) {
        // Accepts TCP and answers in plain text, as another service might.
        QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
        connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* socket = plain.nextPendingConnection()) {
                socket->write("HTTP/1.1 400 Bad Request\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
        port = plain.serverPort();
    } else if (server == QLatin1String("fake")) {
        iServer = new FakeAdminServer;
        port = iServer->port();
        token = QString::fromLatin1(rightToken ? iServer->token() : QByteArray("not-the-token"));
        certificate = rightCertificate ? iServer->certificateSha256() : QString(64, QLatin1Char('0'));
        // Set before the window connects, because notificationrequest is the first thing it sends.
        if (!reply.isEmpty())
            iServer->setReply(QStringLiteral("notificationrequest"), reply);
    }
    // Has to be announced before the warning is logged. QtTest also fails the row if the warning
    // does not come, so this checks that the client ended the link itself.
    if (!reply.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ending the link"));

    // Deleted also when a check fails, with the box it opened.
    QScopedPointer<MainWindow> window(new MainWindow(nullptr));
    answerRemoteDialog(*window, QStringLiteral("127.0.0.1"), port, token, certificate, true);
    QString const hint = QStringLiteral("File > Disconnect from remote server goes back to the built-in server.");
    // The message is the cause followed by the hint. Waiting for the hint at its end lets any
    // earlier status message pass.
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().endsWith(hint), 10000);
    QString const status = window->statusBar()->currentMessage();
    QVERIFY2(status.startsWith(cause), qPrintable(status));
    QCOMPARE(text(*window), QStringLiteral("Not connected"));
    QVERIFY(action(*window, "actionConnectLocalServer")->isVisible());

    // The last row was connected before it ended, so it gets no box and the status bar alone
    // explains it.
    QCOMPARE(failureBoxes().size(), box ? 1 : 0);
    if (box) {
        QString const detail = failureBoxes().first()->informativeText();
        QVERIFY2(detail.startsWith(cause) && detail.endsWith(hint), qPrintable(detail));
        // The digest the server offered, for comparing with the one logged.
        if (!rightCertificate)
            QVERIFY2(detail.contains("The server offered the certificate with the fingerprint " +
                                     iServer->certificateSha256() + '.'),
                     qPrintable(detail));
    }
}

// Checks that there is one settings dialog per window, that it uses the window's link, and that it
// is deleted along with the window.
void TestMainWindow::settingsOpenOnTheWindowsLinkAndGoWithTheWindow()
{
    QPointer<MainWindow> window = new MainWindow(nullptr);
    iServer = new FakeAdminServer;
    QSignalSpy connected(link(*window), &ServerConnectionHandler::connected);
    iServer->connectClient(*link(*window));
    QVERIFY(connected.wait(10000));

    action(*window, "actionSettings")->trigger();
    // Shown without a nested event loop: we are here.
    QPointer<SettingsDialog> dialog;
    // The dialog is looked for among the top-level widgets. The QPointer turns null when the
    // dialog is deleted, which the last check relies on.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* settings = qobject_cast<SettingsDialog*>(widget))
            dialog = settings;
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    // Its tabs ask the window's server.
    QTRY_VERIFY_WITH_TIMEOUT(iServer->methods().contains(QStringLiteral("getserverproperties")), 10000);
    // A second "Settings" makes no second dialog.
    action(*window, "actionSettings")->trigger();
    // Counts hidden dialogs too, so a second one that was made but not shown would be noticed.
    int dialogs = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        dialogs += qobject_cast<SettingsDialog*>(widget) ? 1 : 0;
    QCOMPARE(dialogs, 1);

    // The dialog is still open at this point, so the window's destruction has to take it along.
    delete window;
    QVERIFY(dialog.isNull());
}

void TestMainWindow::minimisingEmitsMinimizedAndTheWindowGoes()
{
    // A plain pointer could not tell that the window has been deleted. Nothing here deletes it
    // directly: that is left to the connection made below.
    QPointer<MainWindow> window = new MainWindow(iManager);
    window->show();
    // The window has to be on screen first, so that minimising it is a real change of state.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy minimized(window.data(), &MainWindow::Minimized);
    // As the tray shell does.
    connect(window.data(), &MainWindow::Minimized, window.data(), &QObject::deleteLater);
    window->setWindowState(Qt::WindowMinimized);
    // Checked without running the event loop, so Minimized must be emitted exactly once and during
    // the setWindowState() call.
    QCOMPARE(minimized.size(), 1);
    // deleteLater() takes effect only when control is back in the event loop, so the window
    // outlives the signal it is emitting. The wait below runs that loop.
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
}

// Makes a full QApplication, which widgets and pixmaps need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
