/*
 * Runs the built program as a separate process and judges it from outside, by its windows, its
 * tray icon, its log text and its exit code. Qt Test runs the slots in the order they are
 * declared, and the first three tests depend on that: they share iProgram, the first stores the
 * window and the icon, the second clicks the icon, and the third ends the process. The last test
 * starts a program of its own in a session without a tray.
 */
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "testsupport/adminnode.h"
#include "testsupport/xsession.h"

namespace {
const int KTimeoutMs = 30000;
// More than any double-click interval, so two clicks stay two clicks.
const int KBetweenClicksMs = 1200;

// Reads the whole file afresh on each call, so a polling caller sees lines added since the last
// look. A log that cannot be opened yet reads as empty and counts as no listings.
QString readLog(const QTemporaryDir& aDir)
{
    QFile file(aDir.filePath(QStringLiteral("log.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int rootListings(const QString& aLog)
{
    // The multiline option lets $ match at each line end. The closing quote must follow the slash
    // directly, so Dir("/") counts and Dir("/music") does not.
    static QRegularExpression const line(QStringLiteral("VirtualFilesystem::Dir\\(\\s*\"/\"\\s*\\)\\s*$"),
                                         QRegularExpression::MultilineOption);
    int count = 0;
    for (auto matches = line.globalMatch(aLog); matches.hasNext(); matches.next())
        ++count;
    return count;
}
} // namespace

// The real CorvantelixUI on a virtual X desktop with openbox and the tray
// trayer, driven with the mouse and keyboard as a user would.
class TestTrayProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsWithTheWindowShownAndTheIconInTheTray();
    void clicksOnTheIconCloseAndReopenTheWindow();
    void exitEndsWithStatus0AndStopsTheServer();
    void withoutATrayItShowsTheMessageAndExits1();

private:
    // A program in a working directory of its own, its data kept there.
    void startProgram(QProcess& aProgram, const XSession& aSession, const QTemporaryDir& aDir);

    // Members are destroyed in reverse order, so the process object goes before the directory and
    // the session it uses.
    XSession iSession;
    QTemporaryDir iDir;
    QProcess iProgram;
    QString iWindow;
    QString iIcon;
};

void TestTrayProgram::startProgram(QProcess& aProgram, const XSession& aSession, const QTemporaryDir& aDir)
{
    QSettings settings(aDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("PORT"), AdminNode::freePort());
    settings.setValue(QStringLiteral("DEFAULT_DOWNLOAD_PATH"), aDir.filePath(QStringLiteral("downloads/")));
    // The settings have to be on disk before the program starts; without this they might be
    // written only when the object is destroyed, after the start.
    settings.sync();

    QProcessEnvironment environment = aSession.environment();
    // The desktop libraries keep a few allocations to the end; ours are checked.
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" CORVANTELIX_LSAN_SUPPRESSIONS));
    aProgram.setProcessEnvironment(environment);
    aProgram.setWorkingDirectory(aDir.path());
    // Everything it writes is in log.txt too; a pipe nobody drains would stall it.
    aProgram.setStandardOutputFile(QProcess::nullDevice());
    aProgram.setStandardErrorFile(QProcess::nullDevice());
    aProgram.start(QStringLiteral(CORVANTELIX_UI_PROGRAM), {QStringLiteral("-portable")});
    // This proves only that the process was launched. Its window and icon come later, so the tests
    // poll for them.
    QVERIFY2(aProgram.waitForStarted(KTimeoutMs), qPrintable(aProgram.errorString()));
}

void TestTrayProgram::initTestCase()
{
    QVERIFY2(iSession.start(true), qPrintable(iSession.error()));
    startProgram(iProgram, iSession, iDir);
}

void TestTrayProgram::cleanupTestCase()
{
    // After a full run the exit test has already ended the program; this stops one left behind by
    // a failed test.
    if (iProgram.state() != QProcess::NotRunning) {
        iProgram.kill();
        iProgram.waitForFinished(KTimeoutMs);
    }
}

void TestTrayProgram::startsWithTheWindowShownAndTheIconInTheTray()
{
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).size() == 1; },
                              KTimeoutMs));
    // Kept so that the next test can tell a new window from this one.
    iWindow = iSession.visibleWindows(iProgram.processId()).first();
    QVERIFY(XSession::waitFor([this] { return iSession.trayIcons().size() == 1; }, KTimeoutMs));
    iIcon = iSession.trayIcons().first();
    // The window's link reached the built-in server and listed the root.
    QVERIFY(XSession::waitFor([this] { return rootListings(readLog(iDir)) >= 1; }, KTimeoutMs));
}

void TestTrayProgram::clicksOnTheIconCloseAndReopenTheWindow()
{
    // The icon stays empty when the first test failed, and there is then nothing to click.
    QVERIFY(!iIcon.isEmpty());
    iSession.click(iIcon, 1);
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).isEmpty(); },
                              KTimeoutMs));
    QVERIFY(XSession::waitFor(
        [this] { return readLog(iDir).contains(QStringLiteral("Application::HandleWindowDestroyed()")); },
        KTimeoutMs));
    // Taken after the old window is gone and before the second click, so any further listing
    // belongs to the new window: with 1 here, the wait below needs at least 2.
    int const listings = rootListings(readLog(iDir));

    QTest::qWait(KBetweenClicksMs);
    iSession.click(iIcon, 1);
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).size() == 1; },
                              KTimeoutMs));
    // A different window id shows that the window was created again, not merely hidden and shown.
    QVERIFY(iSession.visibleWindows(iProgram.processId()).first() != iWindow);
    // The new window connects anew and browses "/".
    QVERIFY(XSession::waitFor([&] { return rootListings(readLog(iDir)) > listings; }, KTimeoutMs));
}

void TestTrayProgram::exitEndsWithStatus0AndStopsTheServer()
{
    QVERIFY(!iIcon.isEmpty());
    QTest::qWait(KBetweenClicksMs);
    // The tray menu: "Open", a separator, "Exit Corvantelix".
    iSession.click(iIcon, 3);
    // Gives the menu time to open before the keys are sent.
    QTest::qWait(500);
    // With no entry highlighted yet, Up goes to the last one, which is the exit entry.
    iSession.key(QStringLiteral("Up Return"));
    QVERIFY(iProgram.waitForFinished(KTimeoutMs));
    // Checked first because an exit code means something only after a normal exit.
    QCOMPARE(iProgram.exitStatus(), QProcess::NormalExit);
    QCOMPARE(iProgram.exitCode(), 0);
    QString const log = readLog(iDir);
    QVERIFY(log.contains(QStringLiteral("Waiting for server thread to shut down gracefully..")));
    QVERIFY(log.contains(QStringLiteral("Server thread was shut down successfully")));
}

void TestTrayProgram::withoutATrayItShowsTheMessageAndExits1()
{
    // A separate session and directory keep the first program's log lines out of the checks for
    // absent text below.
    XSession session;
    QVERIFY2(session.start(false), qPrintable(session.error()));
    QTemporaryDir dir;
    QProcess program;
    startProgram(program, session, dir);

    QVERIFY(XSession::waitFor([&] { return session.visibleWindows(program.processId()).size() == 1; },
                              KTimeoutMs));
    QString const box = session.visibleWindows(program.processId()).first();
    // The dialog type tells the message box from the main window.
    QVERIFY(session.windowType(box).contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")));
    // The box must be active to receive the Return key, and --sync waits until it is.
    session.run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    session.key(QStringLiteral("Return"));
    QVERIFY(program.waitForFinished(KTimeoutMs));
    QCOMPARE(program.exitCode(), 1);
    // No server thread ran.
    QString const log = readLog(dir);
    QVERIFY(!log.contains(QStringLiteral("Engine::Engine")));
    QVERIFY(!log.contains(QStringLiteral("Server thread")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("server_log.txt"))));
}

QTEST_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
