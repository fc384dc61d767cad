#ifndef APPLICATION_H
#define APPLICATION_H

#include <QSystemTrayIcon>
#include <QWidget>

class MainWindow;
class QAction;
class QIcon;
class QMenu;
class ServerManager;

// The tray shell: owns the tray icon and its menu, runs the built-in server
// through the ServerManager, and creates, shows and destroys the one main
// window. Never shown itself. Closing, minimising or clicking the window away
// leaves the program in the tray; only "Exit Corvantelix" and the window's
// "Exit" end it.
class Application : public QWidget
{
    Q_OBJECT

public:
    Application();
    ~Application() override;

private slots:
    void QuitSlot();
    // "Open": makes the main window when there is none and shows it.
    void SettingsSlot();
    void HandleWindowMinimized();
    void HandleWindowDestroyed();
    // A single click toggles the main window; every other reason is ignored.
    void HandleActivate(QSystemTrayIcon::ActivationReason reason);

private:
    // Deleted from the event loop, so that no signal of the window is still
    // being emitted when it goes.
    void discardMainWindow();

    QMenu* iTrayMenu;
    QSystemTrayIcon* iTrayIcon;
    QAction* iExitAction;
    QAction* iOpenAction;
    QIcon* iIcon;
    MainWindow* iMainWindow;
    ServerManager* iServerManager;
};

#endif // APPLICATION_H
