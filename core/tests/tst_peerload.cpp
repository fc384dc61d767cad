#include "log/standardpaths.h"
#include "protocol/messages.h"
#include "serving/filesharemanager.h"
#include "serving/server.h"
#include "serving/session.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "testsupport/rawframelink.h"
#include "testsupport/rawtls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString KUser = QStringLiteral("alice");
const QString KPassword = QStringLiteral("wonderland");
const int KPartSize = 50000;

QByteArray BodyOf(const Request& aRequest)
{
    // ToMessage hands over a new message, which is deleted here once its bytes have been returned.
    std::unique_ptr<Message> message(aRequest.ToMessage());
    return message->ByteArray();
}

QByteArray VersionBody() { return BodyOf(VersionRequest(1, 1)); }
QByteArray LoginBody(const QString& aUser, const QString& aPassword) { return BodyOf(LoginRequest(aUser, aPassword)); }
QByteArray PartBody(quint64 aOffset) { return BodyOf(FilePartRequest(QStringLiteral("/Share/data.bin"), aOffset, KPartSize)); }
QByteArray DirBody(const QString& aPath) { return BodyOf(DirRequest(aPath)); }
QByteArray StreamBody(const QString& aPath) { return BodyOf(MultipleFilePartRequest(aPath, 0, 0, 1000, 0)); }

qint64 Median(QList<qint64> aValues)
{
    // The list was passed by value, so sorting leaves the caller's order alone. It must not be
    // empty. Of five values the one at index 2 is returned.
    std::sort(aValues.begin(), aValues.end());
    return aValues.at(aValues.size() / 2);
}

// The peer server on a thread of its own, as the programs run it, so that
// whatever blocks that thread shows in the time its clients wait.
class ServerThread
{
public:
    ServerThread(const QString& aShare, int aAdmissionTimeLimitMs = 30000)
    {
        // The thread must be running before the first Run, which would otherwise wait without end
        // for an event loop to take its work.
        iThread.start();
        iContext.moveToThread(&iThread);
        // All these objects are created on the server thread, so that their sockets and timers
        // belong to it.
        Run([&] {
            iSettings = std::make_unique<SettingsManager>();
            // A node started by a later test does not add the user again if the settings have kept
            // it.
            if (iSettings->Clients().isEmpty())
                iSettings->AddClient(Client(KUser, KPassword, -1));
            iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
            iShares = std::make_unique<FileShareManager>();
            iShares->AddDirToSharedFolders(aShare);
            iServer = std::make_unique<Server>(*iShares, *iAuthentication);
            iServer->setAdmissionTimeLimit(aAdmissionTimeLimitMs);
            // If the server does not start, the port stays 0, which each test checks before it
            // connects.
            if (iServer->startLocal())
                iPort = quint16(iServer->serverPort());
        });
    }

    ~ServerThread()
    {
        // Objects are destroyed on the thread they belong to, in the reverse order of their
        // creation, so the server goes before what it was built on.
        Run([&] {
            iServer.reset();
            iAuthentication.reset();
            iShares.reset();
            iSettings.reset();
        });
        // The thread must have ended before its QThread member is destroyed.
        iThread.quit();
        iThread.wait();
    }

    quint16 Port() const { return iPort; }

    // What the node holds unsent for its peers, over all sessions.
    qint64 UnsentBytes()
    {
        qint64 total = 0;
        Run([&] {
            // Sessions are listed as SessionMonitor pointers. The cast relies on each of them
            // being a Session.
            for (SessionMonitor* monitor : iServer->SessionMonitors())
                total += static_cast<Session*>(monitor)->UnsentBytes();
        });
        return total;
    }

    // Requests the node has read and not yet handled, over all sessions.
    int UnhandledRequests()
    {
        int total = 0;
        Run([&] {
            for (SessionMonitor* monitor : iServer->SessionMonitors())
                total += static_cast<Session*>(monitor)->UnhandledMessages();
        });
        return total;
    }

    // Runs on the node's thread and returns when done.
    void Run(const std::function<void()>& aWork)
    {
        // Blocks until the work is done, so the lambdas may capture the caller's locals by
        // reference. Calling this from the server thread itself would deadlock.
        QMetaObject::invokeMethod(&iContext, aWork, Qt::BlockingQueuedConnection);
    }

    QObject* Context() { return &iContext; }

private:
    QThread iThread;
    QObject iContext;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    std::unique_ptr<FileShareManager> iShares;
    std::unique_ptr<Server> iServer;
    quint16 iPort = 0;
};

// A link past its TLS handshake and version exchange, about to log in.
std::unique_ptr<RawFrameLink> VersionedLink(quint16 aPort)
{
    auto link = std::make_unique<RawFrameLink>(aPort);
    // The link is returned even if the handshake fails. The caller then notices that the expected
    // frames do not come.
    if (link->waitEncrypted(10000)) {
        link->send(VersionBody());
        link->waitForFrames(1, 10000);
    }
    return link;
}

std::unique_ptr<RawFrameLink> LoggedInLink(quint16 aPort)
{
    auto link = VersionedLink(aPort);
    link->send(LoginBody(KUser, KPassword));
    // Frame 0 answers the version request and frame 1 the login. Once logged in, the list is
    // emptied so that tests count their own answers from 0.
    if (link->waitForFrames(2, 30000) && link->frameType(1) == ELoginResponseMessage)
        link->frames.clear();
    return link;
}

} // namespace

class tst_PeerLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginsInProgressDoNotDelayServing();
    void unknownNamesTakeAsLongAsWrongPasswords();
    void peerThatNeverReadsCannotGrowTheNode();
    void requestsOfAPeerThatNeverReadsWaitWithThePeer();
    void loginMustFollowWithinTheAdmissionLimit();
    void handshakeFloodDoesNotStallServing();
    void streamKeepsItsPaceWhenTurnsAreLong();

private:
    // Milliseconds for one part request after another, each waiting for its answer.
    qint64 FetchParts(RawFrameLink& aLink, int aCount);

    QTemporaryDir iTmp;
    QString iShare;
};

void tst_PeerLoad::initTestCase()
{
    QVERIFY(iTmp.isValid());
    // In portable mode files are kept in the current directory, so the settings of the test nodes
    // land in the temporary folder.
    StandardPaths::enablePortableMode(true);
    QVERIFY(QDir::setCurrent(iTmp.path()));
    iShare = iTmp.path() + QStringLiteral("/Share");
    QVERIFY(QDir().mkpath(iShare + QStringLiteral("/wide")));
    QFile data(iShare + QStringLiteral("/data.bin"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    QVERIFY(data.write(QByteArray(20 * KPartSize, 'd')) == 20 * KPartSize);
    data.close();
    // A listing of nearly one frame.
    for (int i = 0; i < 300; ++i) {
        // Each name has 3 digits and 97 letters. At 16 bytes plus two per character, 300 entries
        // take 300 * 216 = 64800 bytes, and 4 more for the body's start.
        QFile entry(iShare + QStringLiteral("/wide/%1").arg(i, 3, 10, QLatin1Char('0')) + QString(97, QLatin1Char('n')));
        QVERIFY(entry.open(QIODevice::WriteOnly));
    }
}

qint64 tst_PeerLoad::FetchParts(RawFrameLink& aLink, int aCount)
{
    aLink.frames.clear();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < aCount; ++i) {
        aLink.send(PartBody(quint64(i) * KPartSize));
        // Frames pile up in the list, so answer i has come when it holds i + 1. A timeout is
        // reported as -1.
        if (!aLink.waitForFrames(i + 1, 60000))
            return -1;
    }
    return clock.elapsed();
}

void tst_PeerLoad::loginsInProgressDoNotDelayServing()
{
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);
    auto served = LoggedInLink(node.Port());
    const qint64 alone = FetchParts(*served, 10);
    QVERIFY(alone >= 0);
    QElapsedTimer clock;
    clock.start();
    auto other = LoggedInLink(node.Port());
    // Covers the handshake and the version exchange as well as the login itself.
    const qint64 oneLogin = clock.elapsed();

    // A crowd of logins with a wrong password, each costing one derivation.
    const int crowdSize = 12;
    std::vector<std::unique_ptr<RawFrameLink>> crowd;
    for (int i = 0; i < crowdSize; ++i)
        crowd.push_back(VersionedLink(node.Port()));
    // All links are past their version exchange by now, so the twelve logins reach the server
    // close together.
    for (auto& link : crowd)
        link->send(LoginBody(KUser, QStringLiteral("wrong")));
    const qint64 meanwhile = FetchParts(*served, 10);
    QVERIFY(meanwhile >= 0);
    for (auto& link : crowd)
        QVERIFY(link->waitClosed(60000));

    // Derived on the server thread, the crowd would hold every part back for
    // all its derivations in turn.
    QVERIFY2(meanwhile < 2 * alone + 3 * oneLogin,
             qPrintable(QStringLiteral("parts took %1 ms during the logins, %2 ms alone; one login %3 ms")
                            .arg(meanwhile).arg(alone).arg(oneLogin)));
}

void tst_PeerLoad::unknownNamesTakeAsLongAsWrongPasswords()
{
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);
    QList<qint64> known;
    QList<qint64> unknown;
    for (int round = 0; round < 5; ++round) {
        // Both kinds alternate within each round, so a change in the machine's load affects them
        // alike. The clock starts after the handshake and so measures the refusal alone.
        for (const bool nameExists : {true, false}) {
            auto link = VersionedLink(node.Port());
            QElapsedTimer clock;
            clock.start();
            link->send(LoginBody(nameExists ? KUser : QStringLiteral("nobody"), QStringLiteral("guess")));
            QVERIFY(link->waitClosed(30000));
            (nameExists ? known : unknown).append(clock.elapsed());
        }
    }
    // Without a derivation for a missing name, the refusal of a name that
    // does not exist would come at once.
    QVERIFY2(2 * Median(unknown) >= Median(known),
             qPrintable(QStringLiteral("unknown name %1 ms, wrong password %2 ms")
                            .arg(Median(unknown)).arg(Median(known))));
}

void tst_PeerLoad::peerThatNeverReadsCannotGrowTheNode()
{
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);
    auto link = LoggedInLink(node.Port());
    link->setPaused(true);

    // Each answer is nearly a frame: all of them would take about 100 MB,
    // of which the kernel's socket buffers take a few.
    const int requests = 1500;
    // All requests are sent without waiting for an answer, so the server has far more to say than
    // the paused link takes.
    for (int i = 0; i < requests; ++i)
        link->send(DirBody(QStringLiteral("/Share/wide/")));
    qint64 peak = 0;
    for (int i = 0; i < 30; ++i) {
        // qWait keeps this thread's event loop running, so the link can go on sending. Thirty
        // samples cover about three seconds.
        QTest::qWait(100);
        peak = qMax(peak, node.UnsentBytes());
    }
    QVERIFY2(peak < 1024 * 1024, qPrintable(QStringLiteral("%1 bytes held unsent").arg(peak)));

    // Reading again, the peer gets every answer, in order.
    link->setPaused(false);
    // A server that dropped requests to save memory would never reach this count. The waiting ones
    // must be answered once the link reads again.
    QVERIFY(link->waitForFrames(requests, 120000));
    QCOMPARE(link->frames.size(), requests);
    for (int i = 0; i < requests; ++i)
        QCOMPARE(link->frameType(i), quint16(EDirResponseMessage));
}

void tst_PeerLoad::requestsOfAPeerThatNeverReadsWaitWithThePeer()
{
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);
    auto link = LoggedInLink(node.Port());
    link->setPaused(true);

    // Small requests with large answers: the node soon has more unsent than
    // it lets wait, and from then on the requests must stay with the peer,
    // held back by TCP, rather than pile up read and unhandled in the node.
    QByteArray frame(2, '\0');
    const QByteArray body = PartBody(0);
    qToBigEndian<quint16>(quint16(body.size()), frame.data());
    frame += body;
    const qint64 total = 16 * 1024 * 1024;
    const int requests = int(total / frame.size());
    for (int sent = 0; sent < requests;) {
        const int batch = qMin(requests - sent, 20000);
        link->sendRaw(frame.repeated(batch));
        sent += batch;
    }

    int peak = 0;
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        peak = qMax(peak, node.UnhandledRequests());
    }
    const qint64 backlog = link->sendBacklog();
    QVERIFY2(qint64(peak) * frame.size() < 1024 * 1024,
             qPrintable(QStringLiteral("%1 requests read and unhandled").arg(peak)));
    QVERIFY2(backlog > 0, "the node took every request the peer sent");
    QVERIFY(node.UnsentBytes() < 1024 * 1024);
}

void tst_PeerLoad::loginMustFollowWithinTheAdmissionLimit()
{
    ServerThread node(iShare, 1500);
    QVERIFY(node.Port() != 0);
    // Connected before the silent link, so by the time that one is closed this link is past the
    // limit as well. It must stay open because it logged in.
    auto loggedIn = LoggedInLink(node.Port());
    auto silent = VersionedLink(node.Port());
    QVERIFY(silent->waitClosed(10000));
    QVERIFY(!loggedIn->isClosed());
    // Waits a little longer in case the closing is merely late.
    QVERIFY(!loggedIn->waitClosed(500));
}

void tst_PeerLoad::handshakeFloodDoesNotStallServing()
{
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);
    auto served = LoggedInLink(node.Port());
    const int parts = 20;
    const qint64 alone = FetchParts(*served, parts);
    QVERIFY(alone >= 0);

    // Connections that stop their handshake half way and hold it open (two of
    // the four that may run from one address)...
    std::vector<std::unique_ptr<RawTls>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(std::make_unique<RawTls>(RawTls::ConnectTcp(node.Port()), false));
        QVERIFY(holders.back()->SendFirstFlight());
    }
    // ...and others that complete handshakes as fast as they can, one after
    // another, each then closing.
    std::atomic<bool> stop{false};
    std::atomic<int> handshakes{0};
    std::vector<std::thread> flood;
    const quint16 port = node.Port();
    for (int i = 0; i < 48; ++i) {
        flood.emplace_back([&, port] {
            // The test's own flood yields to the node on a busy machine.
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
            while (!stop) {
                RawTls tls(RawTls::ConnectTcp(port), false);
                if (tls.Handshake())
                    ++handshakes;
            }
        });
    }
    const bool flooding = QTest::qWaitFor([&] { return handshakes >= 40; }, 30000);
    const int before = handshakes;
    const qint64 meanwhile = flooding ? FetchParts(*served, parts) : -1;
    const int during = handshakes - before;
    stop = true;
    for (std::thread& thread : flood)
        thread.join();
    qDebug() << parts << "parts took" << meanwhile << "ms during" << during << "handshakes," << alone
             << "ms alone";
    QVERIFY(flooding);
    QVERIFY(meanwhile >= 0);
    // On the server thread, every part would wait behind the handshakes that
    // arrived before its request.
    QVERIFY2(meanwhile < 3 * alone + 300,
             qPrintable(QStringLiteral("%1 parts took %2 ms during %3 handshakes, %4 ms alone")
                            .arg(parts).arg(meanwhile).arg(during).arg(alone)));
}

void tst_PeerLoad::streamKeepsItsPaceWhenTurnsAreLong()
{
    const qint64 size = 16 * 1024 * 1024;
    QFile file(iShare + QStringLiteral("/stream.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(int(size), 's')), size);
    file.close();
    ServerThread node(iShare);
    QVERIFY(node.Port() != 0);

    // A peer on plain blocking OpenSSL reads as fast as the node sends.
    RawTls peer(RawTls::ConnectTcp(node.Port()), false);
    QVERIFY(peer.Handshake());
    auto send = [&](const QByteArray& aBody) {
        QByteArray frame(2, '\0');
        qToBigEndian<quint16>(quint16(aBody.size()), frame.data());
        return peer.Write(frame + aBody);
    };
    auto next = [&](QByteArray& aBody) {
        QByteArray length;
        aBody.clear();
        return peer.Read(2, length) && peer.Read(qFromBigEndian<quint16>(length.constData()), aBody) &&
               aBody.size() >= 2;
    };
    auto typeOf = [](const QByteArray& aBody) { return qFromBigEndian<quint16>(aBody.constData()); };
    QByteArray body;
    QVERIFY(send(VersionBody()) && next(body));
    QVERIFY(send(LoginBody(KUser, KPassword)) && next(body));
    QCOMPARE(typeOf(body), quint16(ELoginResponseMessage));

    // Every turn of the node's event loop takes a millisecond longer, as
    // when other connections keep it busy.
    std::atomic<int> turns{0};
    QTimer* lengthener = nullptr;
    node.Run([&] {
        lengthener = new QTimer(node.Context());
        QObject::connect(lengthener, &QTimer::timeout, [&] {
            ++turns;
            QThread::msleep(1);
        });
        lengthener->start(0);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(send(StreamBody(QStringLiteral("/Share/stream.bin"))));
    int parts = 0;
    while (next(body) && typeOf(body) == EFilePartResponseMessage)
        ++parts;
    const int during = turns;
    const qint64 took = clock.elapsed();
    node.Run([&] { delete lengthener; });
    QCOMPARE(typeOf(body), quint16(EFileCRCResponseMessage));
    QCOMPARE(parts, int((size + KPartSize - 1) / KPartSize));

    // Sending one batch of the socket's backlog (about 100 kB) per wake-up
    // takes two turns a batch; while the kernel takes what is sent, a turn
    // sends on.
    const int batches = int(size / 100000);
    QVERIFY2(during < batches, qPrintable(QStringLiteral("%1 turns for %2 batches, %3 ms")
                                                  .arg(during).arg(batches).arg(took)));
    QFile::remove(iShare + QStringLiteral("/stream.bin"));
}

QTEST_GUILESS_MAIN(tst_PeerLoad)
#include "tst_peerload.moc"
