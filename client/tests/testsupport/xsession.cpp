/*
 * Builds a private X desktop out of child processes and drives it with command line tools. start()
 * retries startOnce(), which brings up the X server, the window manager and, if wanted, the tray,
 * and waits for a sign of readiness after each one, because the next depends on it. The display
 * number read from the server goes into iDisplay, and environment() passes it to each later
 * process and tool. The window queries and input methods turn the text output or arguments of
 * those tools into simple calls, so they need a desktop that has started.
 */
#include "xsession.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

namespace {
const int KStartTimeoutMs = 20000;
// A loaded machine now and then leaves a fresh desktop without its window
// manager or tray (seen as a display number that another server took);
// start-up is then tried again on a new display.
const int KStartAttempts = 3;

// Asks politely first, so that the process can clean up, and kills it after five seconds. A
// process that is not running is left alone, which lets callers stop one that was never started.
void stop(QProcess& aProcess)
{
    if (aProcess.state() == QProcess::NotRunning)
        return;
    aProcess.terminate();
    if (!aProcess.waitForFinished(5000)) {
        aProcess.kill();
        aProcess.waitForFinished(5000);
    }
}
} // namespace

XSession::XSession() = default;

// The tray and the window manager are clients of the X server, so the server goes last; otherwise
// they would lose their display while still running.
XSession::~XSession()
{
    stop(iTray);
    stop(iWindowManager);
    stop(iXvfb);
}

QString XSession::error() const
{
    return iError;
}

// Always returns false, so that a caller can record the reason and leave in one statement.
bool XSession::fail(const QString& aReason)
{
    iError = aReason;
    return false;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. qWait() runs the event loop between tests; without it a QProcess would not notice new
// output or its own end, and conditions on it would never change.
bool XSession::waitFor(const std::function<bool()>& aCondition, int aTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!aCondition()) {
        if (timer.elapsed() > aTimeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// The environment is taken at the moment of the call, so iDisplay must be set before a client of
// the desktop is started. Success means only that the program runs, not that it is ready.
bool XSession::startProcess(QProcess& aProcess, const QString& aProgram, const QStringList& aArguments)
{
    if (QStandardPaths::findExecutable(aProgram).isEmpty())
        return fail(aProgram + QStringLiteral(" is not installed (scripts/common.sh installs it)"));
    aProcess.setProcessEnvironment(environment());
    aProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only Xvfb's output is read (its display number).
    if (&aProcess != &iXvfb)
        aProcess.setStandardOutputFile(QProcess::nullDevice());
    aProcess.start(aProgram, aArguments);
    if (!aProcess.waitForStarted(KStartTimeoutMs))
        return fail(aProgram + QStringLiteral(" did not start"));
    return true;
}

// iError keeps the reason of the latest failed attempt and is not cleared by a later success, so
// it tells something only when this returns false.
bool XSession::start(bool aWithTray)
{
    for (int attempt = 1; attempt <= KStartAttempts; ++attempt) {
        if (startOnce(aWithTray))
            return true;
        qWarning() << "XSession: start-up attempt" << attempt << "failed:" << iError;
        stop(iTray);
        stop(iWindowManager);
        stop(iXvfb);
        // Values of the failed desktop must not reach the next attempt: environment() would name a
        // dead display, and an old iTrayWindow would pass for a panel that was found.
        iDisplay.clear();
        iTrayWindow.clear();
    }
    return false;
}

bool XSession::startOnce(bool aWithTray)
{
    for (const char* tool : {"xdotool", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return fail(QLatin1String(tool) + QStringLiteral(" is not installed (scripts/common.sh installs it)"));

    // Xvfb writes the display number it chose once it accepts clients.
    if (!startProcess(iXvfb, QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")}))
        return false;
    // The wait also ends when Xvfb exits, so as not to sit out the whole timeout. The second
    // canReadLine() then tells a reported number from an early end.
    if (!waitFor([this] { return iXvfb.canReadLine() || iXvfb.state() != QProcess::Running; },
                 KStartTimeoutMs) ||
        !iXvfb.canReadLine())
        return fail(QStringLiteral("Xvfb reported no display"));
    // The line "99" with its newline becomes the display name ":99".
    iDisplay = QLatin1Char(':') + QString::fromLatin1(iXvfb.readLine().trimmed());

    // A program started before the window manager owns the screen may keep
    // its first window unmapped.
    if (!startProcess(iWindowManager, QStringLiteral("openbox"), {}))
        return false;
    // A window manager announces itself with this property on the root window. xprop prints
    // "window id" only once it is set, which a started process alone does not prove.
    if (!waitFor([this] {
            return iWindowManager.state() != QProcess::Running ||
                   run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains(QStringLiteral("window id"));
        }, KStartTimeoutMs) ||
        iWindowManager.state() != QProcess::Running)
        return fail(QStringLiteral("openbox did not take the screen"));

    if (!aWithTray)
        return true;
    if (!startProcess(iTray, QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                       QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
                       QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
                       QStringLiteral("--SetDockType"), QStringLiteral("true"),
                       QStringLiteral("--transparent"), QStringLiteral("false")}))
        return false;
    // The panel that holds the icons is trayer's one visible window.
    if (!waitFor([this] {
            // True here only stops the waiting. iTrayWindow is still empty then, and the check
            // after the wait turns that into a failure.
            if (iTray.state() != QProcess::Running)
                return true;
            QStringList const ids =
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                     QStringLiteral("^trayer$")})
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (ids.isEmpty())
                return false;
            iTrayWindow = ids.first();
            return true;
        }, KStartTimeoutMs) || iTrayWindow.isEmpty())
        return fail(iTray.state() == QProcess::Running ? QStringLiteral("trayer showed no window")
                                                       : QStringLiteral("trayer ended before it showed a window"));
    return true;
}

// Starts from the environment of the test itself and replaces two entries, so PATH and the rest
// stay as they were.
QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), iDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// Blocks until the tool ends. Output of a tool that ran too long is dropped, not returned in part.
// The exit code is not looked at: a tool that finished gives whatever it printed.
QString XSession::run(const QString& aProgram, const QStringList& aArguments, int aTimeoutMs) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(aProgram, aArguments);
    if (!tool.waitForFinished(aTimeoutMs)) {
        tool.kill();
        tool.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// xdotool prints ids in decimal, and trayIcons() gives decimal too, so the icons can be removed by
// comparing texts.
QStringList XSession::visibleWindows(qint64 aPid) const
{
    QStringList windows =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(aPid), QStringLiteral("--name"), QStringLiteral("^Corvantelix$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The tray icon is a visible window of the program too.
    for (const QString& icon : trayIcons())
        windows.removeAll(icon);
    return windows;
}

QStringList XSession::trayIcons() const
{
    // trayer embeds each icon, a named window of its program, below its panel.
    QStringList icons;
    if (iTrayWindow.isEmpty())
        return icons;
    QString const tree = run(QStringLiteral("xwininfo"),
                             {QStringLiteral("-tree"), QStringLiteral("-id"), iTrayWindow});
    // Matches the lines of the tree that start with an id and a quoted name, so windows without a
    // name are passed over. The multiline option lets ^ match at each line start, not just at the
    // start of the output.
    static QRegularExpression const named(QStringLiteral("^\\s+(0x[0-9a-f]+) \""),
                                          QRegularExpression::MultilineOption);
    // The ids in the tree are hexadecimal and become decimal like those of xdotool: 0x1a00003
    // gives "27262979".
    for (auto matches = named.globalMatch(tree); matches.hasNext();)
        icons << QString::number(matches.next().captured(1).toULongLong(nullptr, 16), 10);
    return icons;
}

// The pointer goes to (6, 6) inside the window and rests for 0.2 seconds before the click. The
// click names no window, so it lands on whatever lies under the pointer.
void XSession::click(const QString& aWindow, int aButton) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), aWindow, QStringLiteral("6"),
         QStringLiteral("6"), QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
         QString::number(aButton)});
}

// Spaces separate keys pressed one after another: "Tab Return" is two presses, while "ctrl+q"
// stays one chord.
void XSession::key(const QString& aKeys) const
{
    run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + aKeys.split(QLatin1Char(' ')));
}

// xprop prints the name, "=" and the value; the part after "=" is kept. Without the property there
// is no "=", and the result is empty.
QString XSession::windowType(const QString& aWindow) const
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), aWindow, QStringLiteral("_NET_WM_WINDOW_TYPE")})
        .section(QLatin1Char('='), 1)
        .trimmed();
}
