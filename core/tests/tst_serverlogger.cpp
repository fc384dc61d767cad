/*
 * Checks the log file that ServerLogger writes: its contents, its permissions and how long it
 * stays open. Both tests use one path below a temporary directory, so initTestCase has to switch
 * the working directory before either of them runs. They read the file back through a separate
 * QFile, which shows only what has already left the logger's buffers.
 */
#include "log/standardpaths.h"
#include "serving/serverlogger.h"

#include <QDir>
#include <QFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>

class tst_ServerLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstLoggerEmptiesTheLogOwnerOnly();
    void linesReachDiskAtOnceAndLaterLoggersAppend();

private:
    QByteArray logContent() const;
    QString logPath() const;

    QTemporaryDir iTmp;
};

void tst_ServerLogger::initTestCase()
{
    QVERIFY(iTmp.isValid());
    StandardPaths::enablePortableMode(true);
    QVERIFY(QDir::setCurrent(iTmp.path()));
}

QString tst_ServerLogger::logPath() const
{
    return StandardPaths::standardLocation(StandardPaths::ELogLocation) + QStringLiteral("/server_log.txt");
}

QByteArray tst_ServerLogger::logContent() const
{
    // The marker keeps a missing or locked file from passing as an empty log.
    QFile f(logPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void tst_ServerLogger::firstLoggerEmptiesTheLogOwnerOnly()
{
    {
        // The block closes this file, and so flushes its line, before the logger opens it.
        QFile old(logPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("<earlier> logged in\n");
        // Others may read the old file, so 0600 below shows that an existing file is narrowed too.
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    ServerLogger logger;
    QCOMPARE(logContent(), QByteArray());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(logPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void tst_ServerLogger::linesReachDiskAtOnceAndLaterLoggersAppend()
{
    QScopedPointer<ServerLogger> first(new ServerLogger);
    ServerLogger::Log() << "<a b> logged in" << Qt::endl;
    QCOMPARE(logContent(), QByteArray("<a b> logged in\n"));
    {
        // A second logger while one lives shares the open file.
        ServerLogger second;
        ServerLogger::Log() << "<<x>> failed to login" << Qt::endl;
    }
    ServerLogger::Log() << "<a b> started download of /S/f" << Qt::endl;
    QCOMPARE(logContent(), QByteArray("<a b> logged in\n<<x>> failed to login\n<a b> started download of /S/f\n"));
    first.reset();
    // With no logger alive, lines are dropped; the next first logger empties.
    ServerLogger::Log() << "lost" << Qt::endl;
    // The file still held three lines when the last logger went.
    ServerLogger again;
    QCOMPARE(logContent(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_ServerLogger)
#include "tst_serverlogger.moc"
