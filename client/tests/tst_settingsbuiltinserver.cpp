/*
 * Works the settings dialog against a real built-in server and then checks the effect outside the
 * dialog: by logging in to the node's peer port, or by restarting the server and reading the list
 * again. Before each test a node is made and a server started on it, with a protocol handler
 * linked to that server. Stopping goes from dialog to handler to manager, while the node stays, so
 * a second start finds what the first one stored.
 */
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

#include "communicationprotocolhandler.h"
#include "protocol/messages.h"
#include "serverconnectionhandler.h"
#include "servermanager.h"
#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/session.h"
#include "serving/sessionsettingsprovider.h"
#include "settingsdialog.h"
#include "testsupport/adminnode.h"
#include "testsupport/settingsdialogprobe.h"

namespace {
// One peer login: where to, as whom, and what came back.
class PeerLogin : public SessionSettingsProvider, public ResponseObserver
{
public:
    PeerLogin(int aPort, const QString& aUser, const QString& aPassword)
        : iPort(aPort), iUser(aUser), iPassword(aPassword)
    {
    }
    // Responses passed to ReceivedResponse() belong to this object and are deleted here, so a
    // caller must not keep one past the login.
    ~PeerLogin() { qDeleteAll(iResponses); }

    QString SessionAddress() override { return QStringLiteral("127.0.0.1"); }
    int SessionPort() override { return iPort; }
    QString SessionUser() override { return iUser; }
    QString SessionPassword() override { return iPassword; }
    void ReceivedResponse(Response* aResponse) override { iResponses.append(aResponse); }

    QList<Response*> iResponses;

private:
    int iPort;
    QString iUser;
    QString iPassword;
};

// Whether the node's peer server lets the account in: a session reports
// itself connected before the login is answered, so the proof is a listing
// answered after it; a refused login closes the link instead.
bool peerAccepts(int aPort, const QString& aUser, const QString& aPassword)
{
    // The session is declared last and destroyed first, so the file shares and the login it works
    // with are still there when it goes.
    FileShareManager shares;
    PeerLogin login(aPort, aUser, aPassword);
    Session session(shares);
    QSignalSpy disconnected(&session, &Session::Disconnected);
    session.ConnectToHost(&login);
    if (!QTest::qWaitFor([&] { return session.IsConnected(); }, 10000))
        return false;
    // The request is handed to the session and not deleted here. Its observer has to be set before
    // sending, or the answer would not be collected.
    auto* listing = new DirRequest(QStringLiteral("/"));
    listing->iObserver = &login;
    session.SendRequest(listing);
    (void)QTest::qWaitFor([&] { return !login.iResponses.isEmpty() || !disconnected.isEmpty(); },
                          10000);
    // A refused login and a listing that never comes both count as not accepted. The disconnect
    // just ends the wait early.
    return !login.iResponses.isEmpty();
}
} // namespace

// The settings dialog on the built-in server: a ServerManager with its
// engine on a data directory of the test's own, linked as the desktop
// client links to it.
class TestSettingsBuiltInServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void accountFromTheUsersTabLogsInAndKeepsItsPassword();
    void shareFromTheSharesTabIsKeptOverARestart();

private:
    void startServer();
    void stopServer();
    void openDialog();
    QWidget* tab(const QString& aTitle) const;

    // Members are destroyed in reverse order, so even without cleanup() the dialog goes first and
    // the node last.
    std::unique_ptr<AdminNode> iNode;
    std::unique_ptr<ServerManager> iManager;
    std::unique_ptr<CommunicationProtocolHandler> iHandler;
    std::unique_ptr<SettingsDialog> iDialog;
};

void TestSettingsBuiltInServer::init()
{
    // The node is made here and not in startServer(), because a restart within a test must keep
    // the same data directory.
    iNode = std::make_unique<AdminNode>(false);
    startServer();
}

void TestSettingsBuiltInServer::cleanup()
{
    stopServer();
    iNode.reset();
}

void TestSettingsBuiltInServer::startServer()
{
    iManager = std::make_unique<ServerManager>();
    // Created before the start so that started() cannot be missed.
    QSignalSpy started(iManager.get(), &ServerManager::started);
    iManager->startCorvantelixServerWithLocalAdminInterface();
    QVERIFY(started.wait(20000));

    iHandler = std::make_unique<CommunicationProtocolHandler>();
    // The handler gets the link through setServerConnection(), and nothing here deletes it. The
    // local pointer just serves the wait below.
    auto* link = new ServerConnectionHandler(iManager.get());
    iHandler->setServerConnection(link);
    link->connectToLocalServer();
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnectedToLocalServer(), 10000);
}

void TestSettingsBuiltInServer::stopServer()
{
    // The order matters: the dialog works through the handler, and the handler's link refers to
    // the manager.
    iDialog.reset();
    iHandler.reset();
    // Stops the server thread; the engine writes what it keeps.
    iManager.reset();
}

void TestSettingsBuiltInServer::openDialog()
{
    iDialog = SettingsDialogProbe::open(iHandler.get());
    QVERIFY(iDialog);
}

QWidget* TestSettingsBuiltInServer::tab(const QString& aTitle) const
{
    return SettingsDialogProbe::tab(*iDialog, aTitle);
}

void TestSettingsBuiltInServer::accountFromTheUsersTabLogsInAndKeepsItsPassword()
{
    openDialog();
    QWidget* users = tab("Users");
    QVERIFY(users);
    users->findChild<QPushButton*>("newButton")->click();
    users->findChild<QLineEdit*>("usernameEdit")->setText("guest");
    users->findChild<QLineEdit*>("passwordEdit")->setText("s3cret pass");
    users->findChild<QPushButton*>("saveButton")->click();
    // Save does not wait for the server. The new row shows once the changed list has come back.
    QTRY_COMPARE_WITH_TIMEOUT(SettingsDialogProbe::rows(users), QStringList({"guest"}), 10000);

    QVERIFY(peerAccepts(iNode->peerPort(), "guest", "s3cret pass"));
    // Without this refusal the login above would prove nothing, as a server that let everybody in
    // would pass it too.
    QVERIFY(!peerAccepts(iNode->peerPort(), "guest", "wrong"));

    // Saved again with the password field untouched: the stored one stays.
    QSignalSpy reloaded(iHandler.get(), &CommunicationProtocolHandler::settingReceiveUsers);
    // Loads the stored account into the editor. Its password is not shown, so the field starts
    // empty.
    SettingsDialogProbe::selectRow(users, 0);
    QCOMPARE(users->findChild<QLineEdit*>("passwordEdit")->text(), QString());
    // The new name shows that the account really was saved again. An unchanged one would look the
    // same if Save had done nothing.
    users->findChild<QLineEdit*>("usernameEdit")->setText("guest2");
    users->findChild<QPushButton*>("saveButton")->click();
    QVERIFY(reloaded.wait(10000));
    QCOMPARE(SettingsDialogProbe::rows(users), QStringList({"guest2"}));
    QVERIFY(peerAccepts(iNode->peerPort(), "guest2", "s3cret pass"));
    // An empty password must fail too. Otherwise the empty field could have replaced the stored
    // password.
    QVERIFY(!peerAccepts(iNode->peerPort(), "guest2", ""));
}

void TestSettingsBuiltInServer::shareFromTheSharesTabIsKeptOverARestart()
{
    QString const folder = iNode->dir() + "/music";
    QVERIFY(QDir().mkpath(folder));
    openDialog();
    QWidget* shares = tab("Shares");
    QVERIFY(shares);
    shares->findChild<QPushButton*>("newButton")->click();
    auto* chooser = shares->findChild<QFileDialog*>("folderChooser");
    QVERIFY(chooser);
    // Nothing is selected inside the folder, so accepting takes the directory itself.
    chooser->setDirectory(folder);
    // QFileDialog makes accept() protected. The call through QDialog is virtual and still runs the
    // chooser's own version.
    static_cast<QDialog*>(chooser)->accept();
    QTRY_COMPARE_WITH_TIMEOUT(SettingsDialogProbe::rows(shares), QStringList({folder}), 10000);

    stopServer();
    startServer();
    openDialog();
    // Manager, handler and dialog are all new by now, so the folder can only come from what the
    // first server stored.
    QTRY_COMPARE_WITH_TIMEOUT(SettingsDialogProbe::rows(tab("Shares")), QStringList({folder}), 10000);
}

QTEST_MAIN(TestSettingsBuiltInServer)
#include "tst_settingsbuiltinserver.moc"
