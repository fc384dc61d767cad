// corvantelix_bench serve <folder> <port file>
// corvantelix_bench fetch <port> <public path> <local file>
// The account's password comes from CORVANTELIX_BENCH_PASSWORD, so it shows
// in no process list. Each end prints its peak resident memory on exit.
#include "benchfetcher.h"
#include "benchserver.h"
#include "benchsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

const QString KUser = QStringLiteral("bench");

int Usage()
{
    QTextStream(stderr) << "usage: corvantelix_bench serve <folder> <port file>\n"
                           "       corvantelix_bench fetch <port> <public path> <local file>\n";
    return 2;
}

int Serve(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    BenchServer server(aArgs.at(2), KUser, aPassword);
    // 0 stands for failure here, so the port file is written only once the server has started and
    // its reader can connect at once.
    const int port = server.Listen();
    if (port == 0)
        return 1;
    QFile portFile(aArgs.at(3));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(port)) <= 0)
        return 1;
    portFile.close();
    // Finished() comes out of a queued slot, so quit() is called with exec() running.
    QObject::connect(&server, &BenchServer::Finished, &aApp, &QCoreApplication::quit);
    aApp.exec();
    QTextStream(stdout) << "server_peak_rss_kib " << PeakResidentKiB() << "\n";
    return 0;
}

int Fetch(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    BenchFetcher fetcher(aArgs.at(2).toInt(), KUser, aPassword, aArgs.at(3), aArgs.at(4));
    // Queued, so that should Start() emit Finished() before it returns, quit() waits for exec()
    // instead of being lost.
    QObject::connect(&fetcher, &BenchFetcher::Finished, &aApp, &QCoreApplication::quit, Qt::QueuedConnection);
    fetcher.Start();
    aApp.exec();
    QTextStream out(stdout);
    // Printed after a failed fetch as well; the exit code, 1 without completion, tells the two
    // apart.
    out << "fetched_bytes " << fetcher.Received() << "\n"
        << "fetch_ms " << fetcher.ElapsedMs() << "\n"
        << "client_peak_rss_kib " << PeakResidentKiB() << "\n";
    return fetcher.Completed() ? 0 : 1;
}

} // namespace

// Exit code 2 means the run never began, for want of a password or of valid arguments; 1 is a run
// that failed.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString password = SetUpBench();
    if (password.isEmpty())
        return 2;
    const QStringList args = app.arguments();
    // The program name counts as one entry, so serve with its two values makes 4 and fetch with
    // its three makes 5.
    if (args.size() == 4 && args.at(1) == QLatin1String("serve"))
        return Serve(app, args, password);
    if (args.size() == 5 && args.at(1) == QLatin1String("fetch"))
        return Fetch(app, args, password);
    return Usage();
}
