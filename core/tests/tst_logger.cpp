#include "log/logger.h"
#include "log/standardpaths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

namespace {
const char KChildVariable[] = "CORVANTELIX_LOGGER_CHILD";
const int KLinesPerThread = 300;
// The bounds of the flood scenario: small, so that a short flood fills many logs.
const qint64 KFloodLogBytes = 64 * 1024;
const int KFloodArchives = 3;
const int KFloodLines = 20000;
const QFileDevice::Permissions KOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions KOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Permissions as the file system has them, without Qt's "user" duplicates.
QFileDevice::Permissions OwnerGroupOther(QString const& aPath)
{
    return QFileInfo(aPath).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Empty parts are skipped, so the newline that ends the last line adds no element to the list.
QStringList Lines(QByteArray const& aBytes)
{
    return QString::fromUtf8(aBytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A file that cannot be opened reads as empty. A missing log therefore shows as a failed
// comparison with the expected lines.
QByteArray ReadFile(QString const& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A number written in letters ("a" for 0 ... "j" for 9), so that lines told
// apart by it do not read as repeats of one line.
QByteArray Letters(int aNumber)
{
    QByteArray letters = QByteArray::number(aNumber);
    for (char& c : letters)
        c = char('a' + (c - '0'));
    return letters;
}

bool SetModificationTime(QString const& aPath, QDateTime const& aTime)
{
    // ReadWrite keeps the contents, where WriteOnly alone would empty the log. setFileTime needs
    // the file open.
    QFile file(aPath);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(aTime, QFileDevice::FileModificationTime);
}

// One run of a program as its entry function starts: portable switch, logger,
// then the scenario's messages.
int RunChild(int aArgc, char** aArgv, QByteArray const& aScenario)
{
    QCoreApplication app(aArgc, aArgv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    if (QCoreApplication::arguments().contains(QStringLiteral("-portable")))
        StandardPaths::enablePortableMode(true);
    if (aScenario == "flood")
        Logger::SetLimits(KFloodLogBytes, KFloodArchives);
    Logger logger;
    const QString logPath =
        StandardPaths::standardLocation(StandardPaths::ELogLocation) + QStringLiteral("/log.txt");
    // What log.txt holds now, for the scenarios that look at it while running.
    const auto logHas = [&logPath](const char* aLine) {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(aLine);
    };

    if (aScenario == "messages") {
        qDebug("first");
        qWarning("second %d", 2);
        qCritical("third");
        qInfo("fourth");
        qDebug() << QString::fromUtf8("f\xc3\xbcnfte");
    } else if (aScenario == "fatal") {
        qDebug("before the end");
        qFatal("the end");
    } else if (aScenario == "flood") {
        // Lines that all differ, so that the size bounds alone hold the log.
        for (int i = 0; i < KFloodLines; ++i)
            qDebug("connection %s accepted from a peer, handshake started", Letters(i).constData());
        qDebug("the last line");
    } else if (aScenario == "connections") {
        // The lines a crowd of connections leaves, alike but for their numbers
        // and addresses.
        for (int i = 0; i < KFloodLines; ++i)
            qDebug("SocketServer[ 25000 ]::incomingConnection( %d ) from \"127.0.%d.%d\"", i,
                   i / 250, i % 250);
        qWarning("a warning after them");
    } else if (aScenario == "flushes") {
        // Prints, for each kind of line, whether log.txt had it at once and
        // after a second and a half.
        qDebug("a debug line");
        std::printf("debug at once %d\n", logHas("a debug line"));
        QThread::msleep(1500);
        std::printf("debug later %d\n", logHas("a debug line"));
        qDebug("a second debug line");
        qWarning("a warning");
        std::printf("warning at once %d %d\n", logHas("a warning"), logHas("a second debug line"));
        qCritical("a critical line");
        std::printf("critical at once %d\n", logHas("a critical line"));
        qInfo("an information line");
        std::printf("information at once %d\n", logHas("an information line"));
        qDebug("at exit");
        std::fflush(stdout);
    } else if (aScenario == "threads") {
        auto writer = [](char aName) {
            return [aName] {
                for (int i = 0; i < KLinesPerThread; ++i)
                    qDebug("thread %c line %s of a message long enough to be split", aName,
                           Letters(i).constData());
            };
        };
        QThread* first = QThread::create(writer('A'));
        QThread* second = QThread::create(writer('B'));
        first->start();
        second->start();
        writer('M')();
        first->wait();
        second->wait();
        delete first;
        delete second;
    }
    return 0;
}
} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameDirectoryForEveryLocation();
    void firstRunCreatesPrivateDirectoriesAndLog();
    void archivesPreviousLogUnderItsTime();
    void previousLogKeptWhenArchiveImpossible();
    void fatalLineWrittenBeforeAbort();
    void linesOfConcurrentThreadsStayWhole();
    void portableModeUsesWorkingDirectory();
    void floodStaysWithinTheBounds();
    void gatheredLinesReachTheLog();
    void repeatedLinesAreSummedUp();

private:
    struct Run
    {
        QProcess::ExitStatus iStatus;
        QByteArray iStderr;
        QByteArray iStdout;
    };
    Run RunScenario(char const* aScenario, QStringList const& aArguments = QStringList(),
                    QString const& aWorkingDirectory = QString());
    // Repeats the name set in RunChild. If the two differed, the tests would look in the wrong
    // folder.
    QString DataDir() const { return iHome->path() + QStringLiteral("/.Corvantelix"); }

    std::unique_ptr<QTemporaryDir> iHome;
};

void TestLogger::init()
{
    // QtTest calls init before each test function. Replacing the pointer also deletes the previous
    // test's folder.
    iHome = std::make_unique<QTemporaryDir>();
    QVERIFY(iHome->isValid());
}

TestLogger::Run TestLogger::RunScenario(char const* aScenario, QStringList const& aArguments,
                                        QString const& aWorkingDirectory)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(KChildVariable), QLatin1String(aScenario));
    env.insert(QStringLiteral("HOME"), iHome->path());
    process.setProcessEnvironment(env);
    if (!aWorkingDirectory.isEmpty())
        process.setWorkingDirectory(aWorkingDirectory);
    process.start(QCoreApplication::applicationFilePath(), aArguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        qWarning() << "logger child" << aScenario << "did not finish";
    }
    return Run{process.exitStatus(), process.readAllStandardError(),
               process.readAllStandardOutput()};
}

void TestLogger::sameDirectoryForEveryLocation()
{
    // Changes this process's own environment for the rest of the run. Later children are not
    // affected, since RunScenario sets HOME for them.
    qputenv("HOME", iHome->path().toLocal8Bit());
    const QString expected =
        iHome->path() + QStringLiteral("/.") + QCoreApplication::applicationName();
    QCOMPARE(StandardPaths::standardLocation(StandardPaths::EDataLocation), expected);
    QCOMPARE(StandardPaths::standardLocation(StandardPaths::ESettingsLocation), expected);
    QCOMPARE(StandardPaths::standardLocation(StandardPaths::ELogLocation), expected);

    // The switch applies to the whole process. The result is stored and the switch turned off
    // before the comparison, since a failed QCOMPARE returns at once and would leave portable mode
    // on for later tests.
    StandardPaths::enablePortableMode(true);
    const QString portable = StandardPaths::standardLocation(StandardPaths::ELogLocation);
    StandardPaths::enablePortableMode(false);
    QCOMPARE(portable, QDir::currentPath());
}

void TestLogger::firstRunCreatesPrivateDirectoriesAndLog()
{
    const Run run = RunScenario("messages");
    QCOMPARE(run.iStatus, QProcess::NormalExit);

    const QStringList expected = {
        QStringLiteral("Debug: first"), QStringLiteral("Warning: second 2"),
        QStringLiteral("Critical: third"),
        // An information line stands apart from the debug lines.
        QStringLiteral("Info: fourth"), QString::fromUtf8("Debug: \"f\xc3\xbcnfte\"")};
    QCOMPARE(Lines(ReadFile(DataDir() + QStringLiteral("/log.txt"))), expected);
    QCOMPARE(Lines(run.iStderr), expected);

    QCOMPARE(OwnerGroupOther(DataDir()), KOwnerOnlyDir);
    QCOMPARE(OwnerGroupOther(DataDir() + QStringLiteral("/archived-logs")), KOwnerOnlyDir);
    QCOMPARE(OwnerGroupOther(DataDir() + QStringLiteral("/log.txt")), KOwnerOnlyFile);
    QVERIFY(QDir(DataDir() + QStringLiteral("/archived-logs")).isEmpty());
}

void TestLogger::archivesPreviousLogUnderItsTime()
{
    const QString log = DataDir() + QStringLiteral("/log.txt");
    const QString archive = DataDir() + QStringLiteral("/archived-logs/");
    const QDateTime stamp(QDate(2010, 11, 3), QTime(14, 5, 9));

    QCOMPARE(RunScenario("messages").iStatus, QProcess::NormalExit);
    const QByteArray firstRun = ReadFile(log);
    // The next start names the archived file after this time: 3 November 2010, 14:05:09 becomes
    // 2010_11_03_14-05-09-log.txt. It has to be set between the two runs.
    QVERIFY(SetModificationTime(log, stamp));
    // A different scenario gives this log other contents than the first, so the archived files can
    // be told apart below.
    QCOMPARE(RunScenario("fatal").iStatus, QProcess::CrashExit);
    const QByteArray secondRun = ReadFile(log);
    QVERIFY(SetModificationTime(log, stamp));
    QCOMPARE(RunScenario("messages").iStatus, QProcess::NormalExit);

    QCOMPARE(ReadFile(archive + QStringLiteral("2010_11_03_14-05-09-log.txt")), firstRun);
    // The second log of the same second must not replace the first.
    QCOMPARE(ReadFile(archive + QStringLiteral("2010_11_03_14-05-09-2-log.txt")), secondRun);
    // The third run played the same scenario as the first, so a new log with nothing left over
    // from the second equals the first one.
    QCOMPARE(ReadFile(log), firstRun);
    QCOMPARE(QDir(archive).entryList(QDir::Files).size(), 2);
}

void TestLogger::previousLogKeptWhenArchiveImpossible()
{
    // A plain file where the archive folder belongs: nothing can be moved into it.
    QVERIFY(QDir().mkdir(DataDir()));
    QFile blocker(DataDir() + QStringLiteral("/archived-logs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QCOMPARE(RunScenario("messages").iStatus, QProcess::NormalExit);
    // With no place to move the old log to, the second run appends to it.
    QCOMPARE(RunScenario("messages").iStatus, QProcess::NormalExit);

    const QStringList lines = Lines(ReadFile(DataDir() + QStringLiteral("/log.txt")));
    QCOMPARE(lines.count(QStringLiteral("Debug: first")), 2);
    // The first run wrote five lines, at 0 to 4, so index 5 is the first line of the second run.
    // The warning comes before its own messages.
    QVERIFY(lines.at(5).startsWith(QStringLiteral("Warning: Logger::Install: could not archive")));
}

void TestLogger::fatalLineWrittenBeforeAbort()
{
    const Run run = RunScenario("fatal");
    QCOMPARE(run.iStatus, QProcess::CrashExit);

    const QStringList expected = {QStringLiteral("Debug: before the end"),
                                  QStringLiteral("Fatal: the end")};
    // The process ends without orderly cleanup, so the line must have reached the file before the
    // abort.
    QCOMPARE(Lines(ReadFile(DataDir() + QStringLiteral("/log.txt"))), expected);
    // Just the first two lines are compared, which leaves room for further output as the process
    // dies.
    QCOMPARE(Lines(run.iStderr).mid(0, 2), expected);
}

void TestLogger::linesOfConcurrentThreadsStayWhole()
{
    const Run run = RunScenario("threads");
    QCOMPARE(run.iStatus, QProcess::NormalExit);

    const QRegularExpression whole(
        QStringLiteral("^Debug: thread [ABM] line [a-j]+ of a message long enough to be split$"));
    for (const QByteArray& output :
         {ReadFile(DataDir() + QStringLiteral("/log.txt")), run.iStderr}) {
        const QStringList lines = Lines(output);
        QCOMPARE(lines.size(), 3 * KLinesPerThread);
        for (const QString& line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }
}

void TestLogger::portableModeUsesWorkingDirectory()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Gives the folder mode 0750, which differs from the 0700 of the folders the logger creates. A
    // logger that tightened this one would be noticed.
    QFile::setPermissions(work.path(),
                          KOwnerOnlyDir | QFileDevice::ReadGroup | QFileDevice::ExeGroup);

    QCOMPARE(RunScenario("messages", {QStringLiteral("-portable")}, work.path()).iStatus,
             QProcess::NormalExit);

    QVERIFY(QFileInfo::exists(work.path() + QStringLiteral("/log.txt")));
    QVERIFY(QFileInfo(work.path() + QStringLiteral("/archived-logs")).isDir());
    QVERIFY(!QFileInfo::exists(DataDir()));
    // The working directory is the user's own: its mode stays as it was.
    QCOMPARE(OwnerGroupOther(work.path()),
             KOwnerOnlyDir | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

void TestLogger::floodStaysWithinTheBounds()
{
    // A run before, whose log is archived at the start and counts against the bound.
    QCOMPARE(RunScenario("messages").iStatus, QProcess::NormalExit);
    const Run run = RunScenario("flood");
    QCOMPARE(run.iStatus, QProcess::NormalExit);

    // Every line reached standard error, which is not a file of ours.
    QCOMPARE(Lines(run.iStderr).size(), KFloodLines + 1);
    const QString log = DataDir() + QStringLiteral("/log.txt");
    QVERIFY2(QFileInfo(log).size() <= KFloodLogBytes,
             qPrintable(QString::number(QFileInfo(log).size())));
    QCOMPARE(Lines(ReadFile(log)).last(), QStringLiteral("Debug: the last line"));
    QCOMPARE(OwnerGroupOther(log), KOwnerOnlyFile);

    const QFileInfoList archived =
        QDir(DataDir() + QStringLiteral("/archived-logs")).entryInfoList(QDir::Files);
    QCOMPARE(archived.size(), KFloodArchives);
    qint64 kept = QFileInfo(log).size();
    for (const QFileInfo& file : archived) {
        QVERIFY2(file.size() <= KFloodLogBytes, qPrintable(file.fileName()));
        kept += file.size();
    }
    QVERIFY(kept <= (KFloodArchives + 1) * KFloodLogBytes);
    // The newest archives are the ones kept: the flood's, not the run before.
    for (const QFileInfo& file : archived)
        QVERIFY(!ReadFile(file.filePath()).contains("Debug: first"));
}

void TestLogger::gatheredLinesReachTheLog()
{
    const Run run = RunScenario("flushes");
    QCOMPARE(run.iStatus, QProcess::NormalExit);
    // A debug line waits at most a second; a warning, a critical or an
    // information line goes out at once, with what was gathered before it;
    // the rest at exit.
    QCOMPARE(QString::fromLatin1(run.iStdout).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("debug at once 0"), QStringLiteral("debug later 1"),
                          QStringLiteral("warning at once 1 1"),
                          QStringLiteral("critical at once 1"),
                          QStringLiteral("information at once 1")}));
    QCOMPARE(Lines(ReadFile(DataDir() + QStringLiteral("/log.txt"))).last(),
             QStringLiteral("Debug: at exit"));
}

void TestLogger::repeatedLinesAreSummedUp()
{
    const Run run = RunScenario("connections");
    QCOMPARE(run.iStatus, QProcess::NormalExit);
    const QStringList lines = Lines(ReadFile(DataDir() + QStringLiteral("/log.txt")));
    QCOMPARE(Lines(run.iStderr), lines);
    // A few in full each second, the rest in a line a second; none lost.
    const QRegularExpression summed(QStringLiteral("^Debug: \\((\\d+) more lines like"));
    int written = 0;
    int counted = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = summed.match(line);
        if (match.hasMatch())
            counted += match.captured(1).toInt();
        else if (line.contains(QLatin1String("::incomingConnection(")))
            ++written;
    }
    QCOMPARE(written + counted, KFloodLines);
    QVERIFY2(lines.size() < 100, qPrintable(QString::number(lines.size())));
    // A warning is never summed up.
    QVERIFY(lines.contains(QStringLiteral("Warning: a warning after them")));
}

int main(int argc, char** argv)
{
    const QByteArray scenario = qgetenv(KChildVariable);
    if (!scenario.isEmpty())
        return RunChild(argc, argv, scenario);

    QCoreApplication app(argc, argv);
    // sameDirectoryForEveryLocation builds its expected path from this name, so it has to be set
    // before the tests run.
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
