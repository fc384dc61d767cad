// crowd_bench serve <folder> <port file> <sessions>
//     A peer server publishing <folder> to one account; it ends once
//     <sessions> sessions have ended and prints its peak resident memory.
// crowd_bench crowd <port> <peers> <public path> <size>
//     <peers> peers connect and log in at once, and each fetches the file
//     of <size> bytes. Prints when the first peer got its first file part,
//     when the last one did, and when all had the whole file.
// The account's password comes from CORVANTELIX_BENCH_PASSWORD.
#include "benchsetup.h"
#include "protocol/filepartresponse.h"
#include "protocol/multiplefilepartrequest.h"
#include "protocol/response.h"
#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/server.h"
#include "serving/session.h"
#include "serving/sessionsettingsprovider.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>


namespace {

const QString KUser = QStringLiteral("bench");

int Serve(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    SettingsManager settings;
    // The stored form every account gets, with its full derivation cost.
    settings.AddClient(Client(KUser, aPassword, -1));
    AuthenticationManager authentication(settings);
    FileShareManager shares;
    shares.AddDirToSharedFolders(aArgs.at(2));
    Server server(shares, authentication);
    if (!server.startLocal())
        return 1;
    int remaining = aArgs.at(4).toInt();
    // Queued, so a removal is counted from the event loop, where quit() takes effect. With 3
    // sessions remaining goes 2, 1, 0 and the third removal ends exec().
    QObject::connect(
        &server, &Server::SessionMonitorRemoved, &aApp,
        [&] {
            if (--remaining == 0)
                aApp.quit();
        },
        Qt::QueuedConnection);
    QFile portFile(aArgs.at(3));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(server.serverPort())) <= 0)
        return 1;
    // Closing flushes the number into the file; while it sat in the buffer, a process waiting for
    // the port would find the file empty.
    portFile.close();
    aApp.exec();
    QTextStream(stdout) << "server_peak_rss_kib " << PeakResidentKiB() << "\n";
    return 0;
}

// One peer of the crowd: logs in and fetches the file the way a download does.
class CrowdPeer : public QObject, public SessionSettingsProvider, public ResponseObserver
{
public:
    CrowdPeer(int aPort, const QString& aPassword, const QString& aPath, const QElapsedTimer& aClock)
        : iSession(iShares), iPort(aPort), iPassword(aPassword), iPath(aPath), iClock(aClock)
    {
        // The observer is set before the request goes out, so that no reply can arrive without a
        // receiver.
        connect(&iSession, &Session::Connected, this, [this] {
            iSession.SetResponseObserver(this);
            iSession.SendRequest(new MultipleFilePartRequest(iPath, 0, 0, 1000, 0));
        });
        // A lost connection and an error both end the peer, and either may follow a completed
        // fetch; Finish() acts on the first call only.
        connect(&iSession, &Session::Disconnected, this, [this] { Finish(); });
        connect(&iSession, &Session::Error, this, [this] { Finish(); });
    }

    void Start() { iSession.ConnectToHost(this); }

    QString SessionAddress() override { return QStringLiteral("127.0.0.1"); }
    int SessionPort() override { return iPort; }
    QString SessionUser() override { return KUser; }
    QString SessionPassword() override { return iPassword; }

    // Adds up the payload of the file parts until the CRC response marks the fetch as complete.
    // iType decides the cast, and every response is deleted here, whatever its type.
    void ReceivedResponse(Response* aResponse) override
    {
        if (aResponse->iType == EFilePartResponse) {
            if (iFirstReplyMs < 0)
                iFirstReplyMs = iClock.elapsed();
            iReceived += static_cast<FilePartResponse*>(aResponse)->iData.size();
        } else if (aResponse->iType == EFileCRCResponse) {
            iCompleted = true;
            Finish();
        }
        delete aResponse;
    }

    // Must be set before Start(), because Finish() calls it without a check and an empty
    // std::function throws.
    std::function<void()> iOnFinished;
    // -1 stands for "not yet", as 0 ms is a possible reading.
    qint64 iFirstReplyMs = -1;
    qint64 iDoneMs = -1;
    qint64 iReceived = 0;
    bool iCompleted = false;

private:
    void Finish()
    {
        if (iDoneMs >= 0)
            return;
        // Set before Disconnect(), so that a Disconnected signal raised by it meets the guard
        // above and iOnFinished runs once per peer.
        iDoneMs = iClock.elapsed();
        iSession.SetResponseObserver(nullptr);
        iSession.Disconnect();
        iOnFinished();
    }

    // Stands before iSession, which is constructed from it, so it is also destroyed later.
    FileShareManager iShares;
    Session iSession;
    int iPort;
    QString iPassword;
    QString iPath;
    const QElapsedTimer& iClock;
};

int Crowd(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    const int count = aArgs.at(3).toInt();
    const qint64 size = aArgs.at(5).toLongLong();
    QElapsedTimer clock;
    std::vector<std::unique_ptr<CrowdPeer>> peers;
    int running = count;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<CrowdPeer>(aArgs.at(2).toInt(), aPassword, aArgs.at(4), clock));
        peers.back()->iOnFinished = [&] {
            // A peer could finish inside Start(), before exec() runs; the queued call keeps quit()
            // for the loop, where a direct one would be lost.
            if (--running == 0)
                QMetaObject::invokeMethod(&aApp, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
    // Started after all peers exist, so that building them is not measured.
    clock.start();
    for (auto& peer : peers)
        peer->Start();
    aApp.exec();

    qint64 first = -1, lastFirst = -1, total = 0;
    int completed = 0;
    for (const auto& peer : peers) {
        // The CRC response alone is not enough: the bytes counted must also match the expected
        // size.
        if (peer->iCompleted && peer->iReceived == size)
            ++completed;
        // Peers without a reply hold -1 and change neither figure: with 12, -1 and 30 ms, first is
        // 12 and lastFirst 30.
        if (peer->iFirstReplyMs >= 0 && (first < 0 || peer->iFirstReplyMs < first))
            first = peer->iFirstReplyMs;
        lastFirst = qMax(lastFirst, peer->iFirstReplyMs);
        // A failed peer counts here too, with the moment it gave up.
        total = qMax(total, peer->iDoneMs);
    }
    QTextStream(stdout) << "completed " << completed << "\n"
                        << "first_reply_ms " << first << "\n"
                        << "last_first_reply_ms " << lastFirst << "\n"
                        << "total_ms " << total << "\n"
                        << "client_peak_rss_kib " << PeakResidentKiB() << "\n";
    return completed == count ? 0 : 1;
}

int Usage()
{
    QTextStream(stderr) << "usage: crowd_bench serve <folder> <port file> <sessions>\n"
                           "       crowd_bench crowd <port> <peers> <public path> <size>\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString password = SetUpBench();
    if (password.isEmpty())
        return 2;
    const QStringList args = app.arguments();
    // args.at(0) is the program name, so three values after the mode make five entries; the size
    // check is what lets Serve() use at(4).
    if (args.size() == 5 && args.at(1) == QLatin1String("serve"))
        return Serve(app, args, password);
    if (args.size() == 6 && args.at(1) == QLatin1String("crowd"))
        return Crowd(app, args, password);
    return Usage();
}
