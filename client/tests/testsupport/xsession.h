#ifndef XSESSION_H
#define XSESSION_H

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// A virtual X desktop for tests of the real client program: Xvfb on a display
// it picks itself, the window manager openbox and, when asked, the system
// tray trayer. Everything it started is ended when it goes. The X tools
// (xdotool, xwininfo, xprop) run through run().
class XSession
{
public:
    XSession();
    ~XSession();

    XSession(XSession const&) = delete;
    XSession& operator=(XSession const&) = delete;

    // Starts the desktop; on failure the reason is in error().
    bool start(bool aWithTray);
    QString error() const;

    // What a program on this desktop needs: DISPLAY and the xcb platform.
    QProcessEnvironment environment() const;

    // Runs an X tool on this desktop and returns its standard output
    // (empty when it failed or ran past the timeout).
    QString run(const QString& aProgram, const QStringList& aArguments, int aTimeoutMs = 10000) const;

    // The visible top-level windows of a process, by id.
    QStringList visibleWindows(qint64 aPid) const;
    // The windows that the tray embeds: the icons it holds.
    QStringList trayIcons() const;
    // Clicks a window with the mouse through XTEST, as a user would.
    void click(const QString& aWindow, int aButton) const;
    void key(const QString& aKeys) const;
    // The window's _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_DIALOG".
    QString windowType(const QString& aWindow) const;

    static bool waitFor(const std::function<bool()>& aCondition, int aTimeoutMs);

private:
    bool startOnce(bool aWithTray);
    bool startProcess(QProcess& aProcess, const QString& aProgram, const QStringList& aArguments);
    bool fail(const QString& aReason);

    QProcess iXvfb;
    QProcess iWindowManager;
    QProcess iTray;
    QString iDisplay;
    QString iTrayWindow;
    QString iError;
};

#endif // XSESSION_H
