/*
 * Runs the built program as a separate process and judges it from outside, by its windows, tray
 * icon, exit code, output and log.txt. Qt Test calls the slots in the order they are declared, and
 * the first three depend on it: they share one session and one process, started in initTestCase,
 * and hand on the window and icon found by the first. The exit test ends that process, so a test
 * that needs it running must come before. The last two tests start processes of their own and
 * share nothing with the others.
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

QString readLog(const QTemporaryDir& aDir)
{
    // Opened afresh on each call, because the tests poll the log while the program is still
    // writing it. A log that does not exist yet reads as empty text, so a poll simply goes on.
    QFile file(aDir.filePath(QStringLiteral("log.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int rootListings(const QString& aLog)
{
    // Counts only the root: a line ending in VirtualFilesystem::Dir("/") matches, one ending in
    // VirtualFilesystem::Dir("/music") does not. MultilineOption lets $ match at each line's end,
    // not just at the end of the log.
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
    void onlyKnownArgumentsStartTheProgram_data();
    void onlyKnownArgumentsStartTheProgram();

private:
    // A program in a working directory of its own, its data kept there.
    void startProgram(QProcess& aProgram, const XSession& aSession, const QTemporaryDir& aDir);

    // Members are destroyed in reverse order, so the process goes before the directory it works in
    // and the desktop it draws on.
    XSession iSession;
    QTemporaryDir iDir;
    QProcess iProgram;
    // The first window's id, kept so that the reopened window can be told from it.
    QString iWindow;
    // Empty until the first test has found the icon; the later tests check that before they click.
    QString iIcon;
};

void TestTrayProgram::startProgram(QProcess& aProgram, const XSession& aSession, const QTemporaryDir& aDir)
{
    QSettings settings(aDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // A free port for each start keeps the program from clashing with a server already running on
    // this machine.
    settings.setValue(QStringLiteral("PORT"), AdminNode::freePort());
    settings.setValue(QStringLiteral("DEFAULT_DOWNLOAD_PATH"), aDir.filePath(QStringLiteral("downloads/")));
    // Written out now, since the program is started while this object still exists; its destructor
    // would save the values only after that.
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
    QVERIFY2(aProgram.waitForStarted(KTimeoutMs), qPrintable(aProgram.errorString()));
}

void TestTrayProgram::initTestCase()
{
    QVERIFY2(iSession.start(true), qPrintable(iSession.error()));
    startProgram(iProgram, iSession, iDir);
}

void TestTrayProgram::cleanupTestCase()
{
    // Reached with the program still running when an earlier test failed; after a full pass the
    // exit test has already ended it.
    if (iProgram.state() != QProcess::NotRunning) {
        iProgram.kill();
        iProgram.waitForFinished(KTimeoutMs);
    }
}

void TestTrayProgram::startsWithTheWindowShownAndTheIconInTheTray()
{
    // waitForStarted() covers only the launch of the process, so the window and the icon are
    // polled for.
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).size() == 1; },
                              KTimeoutMs));
    iWindow = iSession.visibleWindows(iProgram.processId()).first();
    QVERIFY(XSession::waitFor([this] { return iSession.trayIcons().size() == 1; }, KTimeoutMs));
    iIcon = iSession.trayIcons().first();
    // The window's link reached the built-in server and listed the root.
    QVERIFY(XSession::waitFor([this] { return rootListings(readLog(iDir)) >= 1; }, KTimeoutMs));
}

void TestTrayProgram::clicksOnTheIconCloseAndReopenTheWindow()
{
    QVERIFY(!iIcon.isEmpty());
    iSession.click(iIcon, 1);
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).isEmpty(); },
                              KTimeoutMs));
    // The window leaves the screen before the program need have dealt with it; this log line shows
    // that it has.
    QVERIFY(XSession::waitFor(
        [this] { return readLog(iDir).contains(QStringLiteral("Application::HandleWindowDestroyed()")); },
        KTimeoutMs));
    // Taken while no window is open, so a higher count later comes from the new window: with 1
    // listing here, the last check needs at least 2.
    int const listings = rootListings(readLog(iDir));

    QTest::qWait(KBetweenClicksMs);
    iSession.click(iIcon, 1);
    QVERIFY(XSession::waitFor([this] { return iSession.visibleWindows(iProgram.processId()).size() == 1; },
                              KTimeoutMs));
    // A window merely hidden and shown again would keep its id.
    QVERIFY(iSession.visibleWindows(iProgram.processId()).first() != iWindow);
    // The new window connects anew and browses "/".
    QVERIFY(XSession::waitFor([&] { return rootListings(readLog(iDir)) > listings; }, KTimeoutMs));
}

void TestTrayProgram::exitEndsWithStatus0AndStopsTheServer()
{
    QVERIFY(!iIcon.isEmpty());
    // Keeps this click apart from the last one of the previous test.
    QTest::qWait(KBetweenClicksMs);
    // The tray menu: "Open", a separator, "Exit Corvantelix".
    iSession.click(iIcon, 3);
    // The menu needs a moment to open and take the keyboard.
    QTest::qWait(500);
    // With no entry selected yet, Up wraps round to the last one, which is the exit entry, and
    // Return triggers it.
    iSession.key(QStringLiteral("Up Return"));
    QVERIFY(iProgram.waitForFinished(KTimeoutMs));
    // Checked first, because an exit code means something only after a normal exit.
    QCOMPARE(iProgram.exitStatus(), QProcess::NormalExit);
    QCOMPARE(iProgram.exitCode(), 0);
    // Read after the process has ended, so the shutdown lines are complete.
    QString const log = readLog(iDir);
    QVERIFY(log.contains(QStringLiteral("Waiting for server thread to shut down gracefully..")));
    QVERIFY(log.contains(QStringLiteral("Server thread was shut down successfully")));
}

void TestTrayProgram::withoutATrayItShowsTheMessageAndExits1()
{
    // A second desktop, started without the tray. When a check returns early, the destructor of
    // program ends the process before its directory and session go.
    XSession session;
    QVERIFY2(session.start(false), qPrintable(session.error()));
    QTemporaryDir dir;
    QProcess program;
    startProgram(program, session, dir);

    QVERIFY(XSession::waitFor([&] { return session.visibleWindows(program.processId()).size() == 1; },
                              KTimeoutMs));
    QString const box = session.visibleWindows(program.processId()).first();
    // The type tells the message box from the main window, which would also count as one visible
    // window.
    QVERIFY(session.windowType(box).contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")));
    // With --sync the command returns once the box is active; without it, Return could be sent
    // before the box has the focus.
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

void TestTrayProgram::onlyKnownArgumentsStartTheProgram_data()
{
    // Exit code 0 stands for help and 2 for an unknown argument. The rows that mix arguments show
    // that -portable neither hides a later -h nor excuses a later unknown one.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("-h, with -portable") << QStringList{"-portable", "-h"} << 0;
    QTest::newRow("--bogus") << QStringList{"--bogus"} << 2;
    QTest::newRow("misspelt -portabel") << QStringList{"-portabel"} << 2;
    QTest::newRow("-portable --bogus") << QStringList{"-portable", "--bogus"} << 2;
    // Qt's own options are the application object's, not unknown.
    QTest::newRow("-platform offscreen --bogus") << QStringList{"-platform", "offscreen", "--bogus"} << 2;
}

// Help needs no display; an unknown argument ends the program before it looks
// for a tray (without one it would exit 1 after a message box) or makes a
// data directory.
void TestTrayProgram::onlyKnownArgumentsStartTheProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home and working directory are the same empty folder, so data created in either place is
    // seen by the last check.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("DISPLAY"));
    // Without DISPLAY the xcb platform cannot start, so the help rows pass only if the text is
    // printed before an application object is made. The error rows get offscreen, which lets that
    // object exist and take out Qt's own options first.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       exitCode == 0 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" CORVANTELIX_LSAN_SUPPRESSIONS));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(CORVANTELIX_UI_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(KTimeoutMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);

    QString const out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QString const err = QString::fromLocal8Bit(program.readAllStandardError());
    // Help that was asked for belongs on standard output; usage shown because of an error goes to
    // standard error and leaves standard output empty.
    QString const usage = exitCode == 0 ? out : err;
    QVERIFY2(usage.contains(QStringLiteral("Usage: CorvantelixUI [-portable]")), qPrintable(usage));
    QVERIFY(usage.contains(QStringLiteral("~/.Corvantelix")));
    if (exitCode == 0)
        QVERIFY2(out.startsWith(QStringLiteral("Usage: ")), qPrintable(out));
    else
        QVERIFY2(out.isEmpty() && err.contains(QStringLiteral("unknown argument")), qPrintable(out + err));
    // QDir::Hidden is needed to see a folder such as .Corvantelix, which AllEntries alone leaves
    // out.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
