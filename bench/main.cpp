// corvantelix_bench serve <folder> <port file>
// corvantelix_bench fetch <port> <public path> <local file>
// The account's password comes from CORVANTELIX_BENCH_PASSWORD, so it shows
// in no process list. Each end prints its peak resident memory on exit.
#include "benchfetcher.h"
#include "benchserver.h"
#include "log/standardpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <sys/resource.h>

namespace {

const QString KUser = QStringLiteral("bench");

long PeakResidentKiB()
{
    struct rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

int Usage()
{
    QTextStream(stderr) << "usage: corvantelix_bench serve <folder> <port file>\n"
                           "       corvantelix_bench fetch <port> <public path> <local file>\n";
    return 2;
}

int Serve(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    BenchServer server(aArgs.at(2), KUser, aPassword);
    const int port = server.Listen();
    if (port == 0)
        return 1;
    QFile portFile(aArgs.at(3));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(port)) <= 0)
        return 1;
    portFile.close();
    QObject::connect(&server, &BenchServer::Finished, &aApp, &QCoreApplication::quit);
    aApp.exec();
    QTextStream(stdout) << "server_peak_rss_kib " << PeakResidentKiB() << "\n";
    return 0;
}

int Fetch(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    BenchFetcher fetcher(aArgs.at(2).toInt(), KUser, aPassword, aArgs.at(3), aArgs.at(4));
    QObject::connect(&fetcher, &BenchFetcher::Finished, &aApp, &QCoreApplication::quit, Qt::QueuedConnection);
    fetcher.Start();
    aApp.exec();
    QTextStream out(stdout);
    out << "fetched_bytes " << fetcher.Received() << "\n"
        << "fetch_ms " << fetcher.ElapsedMs() << "\n"
        << "client_peak_rss_kib " << PeakResidentKiB() << "\n";
    return fetcher.Completed() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("CorvantelixBench"));
    // Per-request debug lines would measure the terminal, not the transfer.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // Settings and the activity log go to the working directory.
    StandardPaths::enablePortableMode(true);

    const QStringList args = app.arguments();
    const QString password = qEnvironmentVariable("CORVANTELIX_BENCH_PASSWORD");
    if (password.isEmpty()) {
        QTextStream(stderr) << "CORVANTELIX_BENCH_PASSWORD is not set\n";
        return 2;
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("serve"))
        return Serve(app, args, password);
    if (args.size() == 5 && args.at(1) == QLatin1String("fetch"))
        return Fetch(app, args, password);
    return Usage();
}
