#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "serverconnectionhandler.h"

class BrowseForm;
class CommunicationProtocolHandler;
class DownloadManagerForm;
class OnlineSitesForm;
class QEvent;
class QLabel;
class QMessageBox;
class RemoteAdminDialog;
class ServerManager;
class SettingsDialog;
class Ui_MainWindowClass;

// The client's one visible window: the path of the remote folder with "Up",
// the online sites beside the remote browser, the downloads in a dock and the
// state of the administration link in the status bar. Owns that link: it
// connects to the built-in server when made, and the File menu switches it to
// a remote server and back. The tray shell destroys the window on minimise,
// on a tray click and on close; the link and the views go with it.
//
// Its dialogs are opened without a nested event loop and answered in slots,
// so that the window can be destroyed at any time; its destructor closes
// them first.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(ServerManager* aServerManager, QWidget* aParent = nullptr);
    ~MainWindow() override;

    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

    // Binds the window and its three views to a protocol handler.
    void setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler);

signals:
    // The window has become minimised; the tray shell then destroys it.
    void Minimized();

public slots:
    // Asks the browse view for aDir; the path field follows when the listing
    // arrives.
    void changeDir(const QString& aDir);

protected:
    void changeEvent(QEvent* aEvent) override;

private slots:
    void on_actionConnectLocalServer_triggered();
    void on_actionConnectRemoteServer_triggered();
    void on_actionSettings_triggered();
    void on_actionExit_triggered();
    void showSite(QString aSite);
    void updateServerConnectionIndicator(
        ServerConnectionHandler::KConnectionState oldState = ServerConnectionHandler::EDisconnectedState,
        ServerConnectionHandler::KConnectionState newState = ServerConnectionHandler::EDisconnectedState);
    void browsePathChanged(QString path);
    void clear();
    void remoteAdminDialogFinished(int aResult);

private:
    // Return in the path field browses the typed folder; true when consumed.
    bool cwdEditEvent(QEvent* aEvent);
    void showLinkFailure(ServerConnectionHandler::KConnectionState aOldState, bool aRemote);
    // The "Failed to connect to the server" box, with the cause below it.
    void showConnectionFailure(const QString& aCause);
    void closeDialogs();

    Ui_MainWindowClass* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    DownloadManagerForm* iDownloadManagerForm;
    ServerConnectionHandler* iServerConnectionHandler;
    QLabel* iConnectionIndicator;
    QLabel* iConnectionText;
    OnlineSitesForm* iOnlineSitesForm;
    BrowseForm* iBrowseForm;
    // Open dialogs, closed before the window goes.
    QPointer<RemoteAdminDialog> iRemoteAdminDialog;
    QPointer<SettingsDialog> iSettingsDialog;
    QPointer<QMessageBox> iFailureBox;
};

#endif // MAINWINDOW_H
