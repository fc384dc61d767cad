/*
 * Runs the server program as a child process and finds out when it is ready. start() waits in turn
 * for a free administration port, for the token file and for an answer to a real request; the
 * destructor ends the process if it still runs.
 */
#include "testsupport/serverprogram.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include "testsupport/adminclient.h"
#include "testsupport/adminxml.h"

void ServerProgram::prepareDataDirectory(QString const& aDir, int aPeerPort)
{
    QSettings settings(aDir + "/settings.ini", QSettings::IniFormat);
    settings.setValue("PORT", aPeerPort);
    settings.setValue("DEFAULT_DOWNLOAD_PATH", aDir + "/downloads/");
    settings.sync();
}

bool ServerProgram::portIsFree(quint16 aPort)
{
    QTcpServer probe;
    // The probe gives the port up on return, so another process can still take it.
    return probe.listen(QHostAddress::AnyIPv4, aPort);
}

ServerProgram::ServerProgram(QString const& aProgram, QString const& aDir)
    : iProgram(aProgram), iDir(aDir)
{
}

ServerProgram::~ServerProgram()
{
    if (iProcess.state() != QProcess::NotRunning) {
        iProcess.kill();
        iProcess.waitForFinished(10000);
    }
}

bool ServerProgram::start()
{
    // Another build tree's run of a black-box suite may hold the fixed port
    // for a while.
    QDeadlineTimer portDeadline(120000);
    while (!portIsFree(KAdminPort) && !portDeadline.hasExpired())
        QTest::qWait(200);

    iProcess.setWorkingDirectory(iDir);
    iProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    iProcess.start(iProgram, {"-portable"});
    if (!iProcess.waitForStarted(10000))
        return false;

    QFile token(QDir(iDir).filePath("admin-token"));
    QDeadlineTimer deadline(30000);
    // A missing file has size 0, so this waits both for the file and for all 64 characters. The 30
    // seconds are shared with the probing below.
    while (token.size() != 64 && !deadline.hasExpired())
        QTest::qWait(50);
    if (!token.open(QIODevice::ReadOnly))
        return false;
    iToken = token.readAll();

    // Ready once it answers a request with this directory's token.
    while (iProcess.state() == QProcess::Running && !deadline.hasExpired()) {
        // A new client for each try starts without replies from the one before.
        AdminClient probe;
        if (probe.connectTo(KAdminPort, 500)) {
            probe.send(AdminXml::call("getshares"), iToken);
            // The first reply decides: a status other than 200 ends start() with false, while
            // silence leads to another try.
            if (probe.waitForReplies(1, 2000))
                return probe.replies().first().iStatus == 200;
        }
        QTest::qWait(100);
    }
    return false;
}
