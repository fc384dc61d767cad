/*
 * Keeps the program in the system tray and ties its main window to its server. The constructor
 * builds the tray menu, starts the server through iServerManager and then opens the window, which
 * is handed that same manager. iMainWindow is the state the slots share: null means that no window
 * is in use, so the next request creates one. A window leaves either by closing, which deletes it
 * and reaches HandleWindowDestroyed(), or through discardMainWindow().
 */
#include "application.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QMenu>

#include "mainwindow.h"
#include "servermanager.h"

Application::Application()
    : QWidget(nullptr),
      iTrayMenu(nullptr),
      iTrayIcon(nullptr),
      iExitAction(nullptr),
      iOpenAction(nullptr),
      iIcon(nullptr),
      iMainWindow(nullptr),
      iServerManager(nullptr)
{
    Q_INIT_RESOURCE(mainwindowgraphics);

    iOpenAction = new QAction(QStringLiteral("Open"), this);
    connect(iOpenAction, &QAction::triggered, this, &Application::SettingsSlot);
    iExitAction = new QAction(QStringLiteral("Exit Corvantelix"), this);
    connect(iExitAction, &QAction::triggered, this, &Application::QuitSlot);

    iTrayMenu = new QMenu(this);
    iTrayMenu->addAction(iOpenAction);
    iTrayMenu->addSeparator();
    iTrayMenu->addAction(iExitAction);

    iIcon = new QIcon(QStringLiteral(":/graphics/icon.png"));

    iTrayIcon = new QSystemTrayIcon(this);
    connect(iTrayIcon, &QSystemTrayIcon::activated, this, &Application::HandleActivate);
    iTrayIcon->setIcon(*iIcon);
    // The tray icon does not take ownership of the menu, so the destructor deletes it.
    iTrayIcon->setContextMenu(iTrayMenu);
    iTrayIcon->setToolTip(QStringLiteral("Corvantelix"));

    iServerManager = new ServerManager(this);
    iServerManager->startCorvantelixServerWithLocalAdminInterface();

    iTrayIcon->show();
    // The window's link waits for the server's started() if it comes later.
    SettingsSlot();
}

Application::~Application()
{
    // Deleting a child by hand also takes it off its parent's list, so the QWidget base does not
    // delete it again. iIcon is no QObject and has no parent to delete it.
    delete iTrayIcon;
    delete iIcon;
    delete iTrayMenu;
    delete iExitAction;
    delete iOpenAction;
    // Its destroyed() still reaches HandleWindowDestroyed().
    delete iMainWindow;
    // The ServerManager, a child, stops the server thread with the QWidget base.
}

void Application::QuitSlot()
{
    QCoreApplication::quit();
}

void Application::SettingsSlot()
{
    if (!iMainWindow) {
        iMainWindow = new MainWindow(iServerManager, nullptr);
        iMainWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(iMainWindow, &MainWindow::Minimized, this, &Application::HandleWindowMinimized);
        connect(iMainWindow, &QObject::destroyed, this, &Application::HandleWindowDestroyed);
    }
    iMainWindow->setVisible(true);
}

void Application::HandleActivate(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Goes by existence, not visibility: a window covered by others is discarded as well.
    if (iMainWindow)
        discardMainWindow();
    else
        SettingsSlot();
}

void Application::HandleWindowMinimized()
{
    discardMainWindow();
}

void Application::discardMainWindow()
{
    MainWindow* window = iMainWindow;
    // Cleared at once, so that a click or "Open" before the deferred deletion creates a new window
    // instead of reviving the old one.
    iMainWindow = nullptr;
    if (!window)
        return;
    window->hide();
    window->deleteLater();
}

void Application::HandleWindowDestroyed()
{
    qDebug() << "Application::HandleWindowDestroyed()";
    // A newer window, opened before the old one was deleted, stays recorded.
    if (sender() == static_cast<QObject*>(iMainWindow))
        iMainWindow = nullptr;
}
