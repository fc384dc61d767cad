#include "mainwindow.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include "browseform.h"
#include "communicationprotocolhandler.h"
#include "downloadmanagerform.h"
#include "onlinesitesform.h"
#include "remoteadmindialog.h"
#include "settingsdialog.h"
#include "ui_mainwindow.h"

namespace {
const char KOnlinePicture[] = ":/graphics/onlineIndicator.png";
const char KConnectingPicture[] = ":/graphics/connectingIndicator.png";
const char KOfflinePicture[] = ":/graphics/offlineIndicator.png";
} // namespace

MainWindow::MainWindow(ServerManager* aServerManager, QWidget* aParent)
    : QMainWindow(aParent),
      iUi(new Ui_MainWindowClass),
      iCommunicationProtocolHandler(nullptr),
      iDownloadManagerForm(nullptr),
      iServerConnectionHandler(nullptr),
      iConnectionIndicator(nullptr),
      iConnectionText(nullptr),
      iOnlineSitesForm(nullptr),
      iBrowseForm(nullptr)
{
    Q_INIT_RESOURCE(mainwindowgraphics);
    iUi->setupUi(this);
    // The site names are short; the browser takes the rest of the width.
    iUi->splitter->setSizes({160, width() - 160});

    iConnectionIndicator = new QLabel;
    iConnectionIndicator->setObjectName(QStringLiteral("connectionIndicator"));
    iConnectionText = new QLabel;
    iConnectionText->setObjectName(QStringLiteral("connectionText"));
    iUi->statusBar->addPermanentWidget(iConnectionText, 0);
    iUi->statusBar->addPermanentWidget(iConnectionIndicator, 0);

    iServerConnectionHandler = new ServerConnectionHandler(aServerManager, this);
    // Called before the state signal is connected: the slot uses the handler and the forms, which
    // are created further down.
    iServerConnectionHandler->connectToLocalServer();
    connect(iServerConnectionHandler, &ServerConnectionHandler::connectionStateChanged, this,
            &MainWindow::updateServerConnectionIndicator);

    iCommunicationProtocolHandler = new CommunicationProtocolHandler();
    iCommunicationProtocolHandler->setServerConnection(iServerConnectionHandler);

    // Created by setupUi() inside the window, so the destructor does not delete this form or the
    // browser.
    iOnlineSitesForm = iUi->onlineSitesPlaceholder;
    connect(iOnlineSitesForm, &OnlineSitesForm::siteSelected, this, &MainWindow::showSite);
    iBrowseForm = iUi->browsePlaceholder;
    connect(iBrowseForm, &BrowseForm::pathChanged, this, &MainWindow::browsePathChanged);

    iDownloadManagerForm = new DownloadManagerForm(this);
    iUi->downloadDockWidget->setWindowTitle(tr("Downloads"));
    iUi->downloadDockWidget->setWidget(iDownloadManagerForm);

    connect(iUi->upButton, &QPushButton::clicked, iBrowseForm, &BrowseForm::upOneLevel);
    iUi->cwdEdit->installEventFilter(this);
    // Offered only after a remote connection was requested; until then the link is the local one.
    iUi->actionConnectLocalServer->setVisible(false);

    setActiveCommunicationHandler(iCommunicationProtocolHandler);
}

MainWindow::~MainWindow()
{
    // The settings dialog was given the handler, so it has to go before the handler does.
    closeDialogs();
    // Deletes the link with it.
    delete iCommunicationProtocolHandler;
    delete iUi;
    delete iDownloadManagerForm;
}

void MainWindow::closeDialogs()
{
    // The settings dialog and the failure box have no parent, so the window's own child cleanup
    // would miss them. Deleting a null pointer does nothing, so closed dialogs need no test.
    delete iRemoteAdminDialog;
    delete iSettingsDialog;
    delete iFailureBox;
}

bool MainWindow::eventFilter(QObject* aObject, QEvent* aEvent)
{
    // Returning true ends the event here, and the line edit does not see the Return key.
    if (aObject == iUi->cwdEdit && cwdEditEvent(aEvent))
        return true;
    return QMainWindow::eventFilter(aObject, aEvent);
}

bool MainWindow::cwdEditEvent(QEvent* aEvent)
{
    if (aEvent->type() != QEvent::KeyPress)
        return false;
    // Only the main Return key: the keypad's Enter is Qt::Key_Enter.
    if (static_cast<QKeyEvent*>(aEvent)->key() != Qt::Key_Return)
        return false;
    // The browser gets folder paths with a closing slash, as showSite() builds them: /films
    // becomes /films/.
    QString path = iUi->cwdEdit->text();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    changeDir(path);
    return true;
}

void MainWindow::setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler)
{
    // Rebinding the same handler would otherwise connect clear() a second time. The link's state
    // signal comes from another object and stays connected.
    if (iCommunicationProtocolHandler)
        disconnect(iCommunicationProtocolHandler, nullptr, this, nullptr);
    iCommunicationProtocolHandler = aHandler;
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::disconnected, this,
            &MainWindow::clear);
    clear();

    iDownloadManagerForm->setActiveCommunicationHandler(aHandler);
    iOnlineSitesForm->setActiveCommunicationHandler(aHandler);
    iBrowseForm->setActiveCommunicationHandler(aHandler);

    aHandler->settingGetSites();
    changeDir(QStringLiteral("/"));
    // Shows the link as down until a state change says otherwise. This state takes the default
    // branch, so it does not bind again, and with equal old and new states no failure box opens.
    updateServerConnectionIndicator(ServerConnectionHandler::EDisconnectedState,
                                    ServerConnectionHandler::EDisconnectedState);
}

void MainWindow::changeDir(const QString& aDir)
{
    iBrowseForm->setPath(aDir);
}

void MainWindow::changeEvent(QEvent* aEvent)
{
    // Restoring the window sends the same event type, so isMinimized() picks out the minimizing.
    if (aEvent->type() == QEvent::WindowStateChange && isMinimized()) {
        emit Minimized();
        return;
    }
    QMainWindow::changeEvent(aEvent);
}

void MainWindow::updateServerConnectionIndicator(ServerConnectionHandler::KConnectionState oldState,
                                                 ServerConnectionHandler::KConnectionState newState)
{
    if (!iServerConnectionHandler)
        return;
    bool const remote =
        iServerConnectionHandler->connectionType() == ServerConnectionHandler::ERemoteConnection;
    // What the last failure left in the status bar belongs to that link only.
    if (newState != ServerConnectionHandler::EDisconnectedState)
        iUi->statusBar->clearMessage();
    switch (newState) {
    case ServerConnectionHandler::EConnectedState:
        // Binding asks every view for its data again on the new link.
        setActiveCommunicationHandler(iCommunicationProtocolHandler);
        iConnectionText->setText(remote ? tr("Connected to remote server") : QString());
        iConnectionIndicator->setPixmap(QPixmap(QString::fromLatin1(KOnlinePicture)));
        break;
    case ServerConnectionHandler::EConnectingState:
        iConnectionText->setText(remote ? tr("Connecting to remote server..") : QString());
        iConnectionIndicator->setPixmap(QPixmap(QString::fromLatin1(KConnectingPicture)));
        break;
    default:
        iConnectionText->setText(remote ? tr("Not connected")
                                        : tr("Lost connection to the internal server!"));
        iConnectionIndicator->setPixmap(QPixmap(QString::fromLatin1(KOfflinePicture)));
        if (newState == ServerConnectionHandler::EDisconnectedState)
            showLinkFailure(oldState, remote);
        break;
    }
}

// A failed attempt shows the box; so does a remote server that refused the
// link after the handshake (a wrong token is only answered then). A link
// that was up and then ended or broke is told in the status bar alone.
void MainWindow::showLinkFailure(ServerConnectionHandler::KConnectionState aOldState, bool aRemote)
{
    ServerConnectionHandler::KFailure const failure = iServerConnectionHandler->failure();
    QString const cause = iServerConnectionHandler->failureText();
    if (!aRemote) {
        if (!cause.isEmpty())
            iUi->statusBar->showMessage(cause);
        if (aOldState == ServerConnectionHandler::EConnectingState)
            showConnectionFailure(cause);
        return;
    }
    QString const hint = tr("File > Disconnect from remote server goes back to the built-in server.");
    iUi->statusBar->showMessage(cause.isEmpty() ? hint : cause + QLatin1Char(' ') + hint);
    bool const refused = failure == ServerConnectionHandler::ETokenRefused ||
                         failure == ServerConnectionHandler::EServerRefused;
    if (aOldState == ServerConnectionHandler::EConnectingState || refused) {
        QStringList lines;
        for (const QString& line : {cause, iServerConnectionHandler->failureAdvice(), hint})
            if (!line.isEmpty())
                lines << line;
        showConnectionFailure(lines.join(QStringLiteral("\n\n")));
    }
}

void MainWindow::showConnectionFailure(const QString& aCause)
{
    // Runs inside the link's state signal: the box must not block there.
    if (iFailureBox) {
        iFailureBox->setInformativeText(aCause);
        return;
    }
    iFailureBox = new QMessageBox(QMessageBox::Information, tr("Error"),
                                  tr("Failed to connect to the server"), QMessageBox::Ok);
    iFailureBox->setObjectName(QStringLiteral("failureBox"));
    iFailureBox->setInformativeText(aCause);
    iFailureBox->setAttribute(Qt::WA_DeleteOnClose);
    iFailureBox->open();
}

void MainWindow::on_actionConnectRemoteServer_triggered()
{
    if (iRemoteAdminDialog) {
        iRemoteAdminDialog->raise();
        return;
    }
    iRemoteAdminDialog = new RemoteAdminDialog(this);
    // The dialog is not set to delete itself on close, because the slot still reads the address,
    // port, token and certificate from it.
    connect(iRemoteAdminDialog, &QDialog::finished, this, &MainWindow::remoteAdminDialogFinished);
    iRemoteAdminDialog->open();
}

void MainWindow::remoteAdminDialogFinished(int aResult)
{
    RemoteAdminDialog* dialog = iRemoteAdminDialog;
    // Cleared first, so the action can open a new dialog while the old one waits for its deletion.
    iRemoteAdminDialog = nullptr;
    if (!dialog)
        return;
    if (aResult == QDialog::Accepted && iServerConnectionHandler) {
        iServerConnectionHandler->connectToRemoteServer(dialog->address(), dialog->port(),
                                                        dialog->token(), dialog->certificateSha256());
        iUi->actionConnectLocalServer->setVisible(true);
    }
    // Deferred, since this slot runs inside the dialog's own finished signal.
    dialog->deleteLater();
}

void MainWindow::on_actionConnectLocalServer_triggered()
{
    if (!iServerConnectionHandler)
        return;
    iServerConnectionHandler->connectToLocalServer();
    iUi->actionConnectLocalServer->setVisible(false);
}

void MainWindow::on_actionSettings_triggered()
{
    if (iSettingsDialog) {
        iSettingsDialog->raise();
        return;
    }
    iSettingsDialog = new SettingsDialog(nullptr, iCommunicationProtocolHandler);
    iSettingsDialog->setWindowTitle(QStringLiteral("Settings"));
    iSettingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    // Modal like exec(), without its nested event loop: open() would make a
    // dialog without a parent modal to nothing.
    iSettingsDialog->setWindowModality(Qt::ApplicationModal);
    iSettingsDialog->show();
}

void MainWindow::on_actionExit_triggered()
{
    // Needed because runClient() turns off quitting when the last window closes.
    QCoreApplication::quit();
}

void MainWindow::showSite(QString aSite)
{
    // A site named home gives /home/.
    changeDir(QLatin1Char('/') + aSite + QLatin1Char('/'));
}

void MainWindow::browsePathChanged(QString path)
{
    // Does not lead back to changeDir(), which the field reaches only through a Return key press.
    iUi->cwdEdit->setText(path);
}

void MainWindow::clear()
{
    iUi->cwdEdit->clear();
}
