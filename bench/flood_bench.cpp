// flood_bench setup <share folder> <peer port>
//     Writes, into the current folder, the settings of a node that publishes
//     <share folder> on <peer port> to the account "bench" (password from
//     CORVANTELIX_BENCH_PASSWORD); CorvantelixServer -portable run there uses it.
// flood_bench flood <port> <seconds> <threads>
//     <threads> threads open TLS connections to 127.0.0.1:<port>, each
//     completing its handshake and closing at once, one after another, for
//     <seconds> seconds. Prints how many handshakes completed.
// flood_bench attack <port> <seconds> <kind> <addresses> <threads> [<hold>]
//     The same from <addresses> loopback addresses 127.0.1.1 onwards, taken in
//     turn, as one of these kinds:
//       full        complete handshakes, closed at once;
//       hello-reset a client hello, the server's first flight read, then a reset;
//       big-hello   client hellos of 16,200 unknown groups and 6,400 one-byte
//                   key shares, sent and closed;
//       half-open   a client hello and the server's flight read, then silence;
//       tcp         TCP connections that send nothing.
//     half-open and tcp keep up to <hold> connections open until the end.
//     Prints how many attempts were made ("attempts N").
// flood_bench probe <peer port> <admin port> <admin token file> <seconds>
//     Every 1.5 s a newcomer logs in to the peer port as "bench", from an
//     address of its own (127.0.0.2), and an administration call ("getusers")
//     goes to the admin port, each given 3 s.
//     Prints how many of each finished in time and the slowest.
#include "benchsetup.h"
#include "net/socket.h"
#include "protocol/messages.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/share.h"
#include "tests/testsupport/rawclienthello.h"
#include "tests/testsupport/rawconnect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int Setup(const QStringList& aArgs, const QString& aPassword)
{
    SettingsManager settings;
    settings.SavePort(aArgs.at(3).toInt());
    settings.AddClient(Client(QStringLiteral("bench"), aPassword, -1));
    settings.AddShare(Share(aArgs.at(2)));
    return 0;
}

// One handshake to the port; false when it did not complete.
bool Handshake(SSL_CTX* aContext, quint16 aPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool done = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(aContext);
        SSL_set_fd(ssl, fd);
        done = SSL_connect(ssl) == 1;
        SSL_free(ssl);
    }
    ::close(fd);
    ERR_clear_error();
    return done;
}

// ---- Attacks from many loopback addresses

// A connection from 127.0.1.1 + aIndex (so 127.0.1.1 ... 127.0.x.y) to
// 127.0.0.1:aPort, or -1.
int ConnectFrom(int aIndex, quint16 aPort)
{
    const int fd =
        RawConnectFrom(0x7f000101u + quint32(aIndex / 250) * 256 + quint32(aIndex % 250), aPort);
    if (fd < 0)
        return -1;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool SendAll(int aFd, const QByteArray& aBytes)
{
    qint64 sent = 0;
    while (sent < aBytes.size()) {
        const ssize_t n = ::send(aFd, aBytes.constData() + sent, size_t(aBytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads what the server answers first; false when nothing came.
bool ReadFirstFlight(int aFd)
{
    char buffer[4096];
    return ::recv(aFd, buffer, sizeof buffer, 0) > 0;
}

void Reset(int aFd)
{
    const linger reset{1, 0};
    ::setsockopt(aFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(aFd);
}

void RaiseOpenFileLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Attack(const QStringList& aArgs)
{
    const quint16 port = quint16(aArgs.at(2).toUInt());
    const int seconds = aArgs.at(3).toInt();
    const QString kind = aArgs.at(4);
    const int addresses = qMax(1, aArgs.at(5).toInt());
    const int threads = qMax(1, aArgs.at(6).toInt());
    const long hold = aArgs.size() > 7 ? aArgs.at(7).toLong() : 0;
    RaiseOpenFileLimit();
    const QByteArray hello = kind == QLatin1String("big-hello") ? RawClientHelloRecords(0, 16200, 6400) : RawClientHelloRecords();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::atomic<long> attempts{0};
    std::atomic<long> held{0};
    std::mutex heldMutex;
    std::vector<int> heldFds;
    std::map<int, long> failures;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (long k = t; std::chrono::steady_clock::now() < end; k += threads) {
                const bool holding = kind == QLatin1String("half-open") || kind == QLatin1String("tcp");
                if (holding && held >= hold) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                const int fd = ConnectFrom(int(k % addresses), port);
                if (fd < 0) {
                    const int error = errno;
                    {
                        std::lock_guard<std::mutex> lock(heldMutex);
                        ++failures[error];
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                ++attempts;
                if (kind == QLatin1String("full")) {
                    SSL* ssl = SSL_new(context);
                    SSL_set_fd(ssl, fd);
                    SSL_connect(ssl);
                    SSL_free(ssl);
                    ::close(fd);
                    ERR_clear_error();
                } else if (kind == QLatin1String("hello-reset")) {
                    if (SendAll(fd, hello))
                        ReadFirstFlight(fd);
                    Reset(fd);
                } else if (kind == QLatin1String("big-hello")) {
                    SendAll(fd, hello);
                    ::close(fd);
                } else {
                    if (kind == QLatin1String("half-open") && SendAll(fd, hello))
                        ReadFirstFlight(fd);
                    std::lock_guard<std::mutex> lock(heldMutex);
                    heldFds.push_back(fd);
                    ++held;
                }
            }
            OPENSSL_thread_stop();
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // How many of the held connections the node still keeps open.
    long open = 0;
    for (int fd : heldFds) {
        pollfd ready{fd, POLLIN, 0};
        char byte;
        if (::poll(&ready, 1, 0) == 0 || ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0)
            ++open;
        ::close(fd);
    }
    SSL_CTX_free(context);
    QTextStream out(stdout);
    out << "attempts " << attempts << "\n"
        << "held_open_at_end " << open << "\n";
    for (const auto& failure : failures)
        out << "failed_connects " << failure.second << " " << std::strerror(failure.first) << "\n";
    return 0;
}

// ---- Probes: what a newcomer and an administrator see meanwhile

QByteArray Framed(const Request& aRequest)
{
    std::unique_ptr<Message> message(aRequest.ToMessage());
    const QByteArray body = message->ByteArray();
    QByteArray frame(2, '\0');
    frame[0] = char(body.size() >> 8);
    frame[1] = char(body.size() & 0xff);
    return frame + body;
}

bool ReadExactly(SSL* aSsl, char* aData, size_t aSize)
{
    size_t got = 0;
    for (size_t done = 0; done < aSize; done += got) {
        if (SSL_read_ex(aSsl, aData + done, aSize - done, &got) != 1)
            return false;
    }
    return true;
}

// The type of the next frame that arrives, or -1.
int NextFrameType(SSL* aSsl)
{
    char length[2];
    if (!ReadExactly(aSsl, length, 2))
        return -1;
    QByteArray body((quint8(length[0]) << 8) | quint8(length[1]), '\0');
    if (!ReadExactly(aSsl, body.data(), size_t(body.size())) || body.size() < 2)
        return -1;
    return (quint8(body[0]) << 8) | quint8(body[1]);
}

// A newcomer from an address of its own (127.0.0.2; the fetch comes from
// 127.0.0.1 and the floods from 127.0.1.1 onwards) logs in as "bench" on
// blocking OpenSSL. True when the node accepted the login.
bool NewcomerLogsIn(SSL_CTX* aContext, quint16 aPort, const QString& aPassword, int aLimitMs)
{
    const int fd = RawConnectFrom(0x7f000002u, aPort);
    if (fd < 0)
        return false;
    timeval timeout{aLimitMs / 1000, (aLimitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(aContext);
    SSL_set_fd(ssl, fd);
    const auto send = [ssl](const QByteArray& aFrame) {
        size_t written = 0;
        return SSL_write_ex(ssl, aFrame.constData(), size_t(aFrame.size()), &written) == 1;
    };
    const bool in = SSL_connect(ssl) == 1 && send(Framed(VersionRequest(1, 1))) &&
                    NextFrameType(ssl) == EVersionResponseMessage &&
                    send(Framed(LoginRequest(QStringLiteral("bench"), aPassword))) &&
                    NextFrameType(ssl) == ELoginResponseMessage;
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
    return in;
}

struct ProbeResults {
    int sent = 0;
    int inTime = 0;
    qint64 slowest = 0;
};

int Probe(QCoreApplication& aApp, const QStringList& aArgs, const QString& aPassword)
{
    const int peerPort = aArgs.at(2).toInt();
    const quint16 adminPort = quint16(aArgs.at(3).toUInt());
    QFile tokenFile(aArgs.at(4));
    const QByteArray token = tokenFile.open(QIODevice::ReadOnly) ? tokenFile.readAll().trimmed() : QByteArray();
    const int seconds = aArgs.at(5).toInt();
    const int limitMs = 3000;
    ProbeResults logins;
    ProbeResults admin;
    const QByteArray body = "<?xml version=\"1.0\"?><methodCall><methodName>getusers</methodName>"
                            "<params/></methodCall>";
    const QByteArray request = "POST / HTTP/1.0\r\nHost: localhost\r\nContent-Type: text/xml\r\n"
                               "Authorization: Bearer " + token + "\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const auto note = [limitMs](ProbeResults& aResults, qint64 aMs) {
        aResults.slowest = qMax(aResults.slowest, aMs);
        if (aMs <= limitMs)
            ++aResults.inTime;
    };
    QTimer every;
    every.setInterval(1500);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::mutex loginsMutex;
    std::vector<std::thread> newcomers;
    QObject::connect(&every, &QTimer::timeout, &aApp, [&] {
        ++logins.sent;
        newcomers.emplace_back([&, context, peerPort, limitMs] {
            QElapsedTimer clock;
            clock.start();
            const bool in = NewcomerLogsIn(context, quint16(peerPort), aPassword, limitMs);
            const qint64 ms = in ? clock.elapsed() : limitMs + 1;
            std::lock_guard<std::mutex> lock(loginsMutex);
            note(logins, ms);
        });

        ++admin.sent;
        auto* socket = new Socket;
        auto* adminClock = new QElapsedTimer;
        adminClock->start();
        auto reply = std::make_shared<QByteArray>();
        auto adminDone = std::make_shared<bool>(false);
        const auto adminFinish = [&, socket, adminClock, adminDone](bool aIn) {
            if (*adminDone)
                return;
            *adminDone = true;
            note(admin, aIn ? adminClock->elapsed() : limitMs + 1);
            delete adminClock;
            socket->abort();
            socket->deleteLater();
        };
        QObject::connect(socket, &Socket::ReallyConnected, socket, [socket, request] { socket->write(request); });
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, reply, adminFinish] {
            *reply += socket->readAll();
            if (reply->contains("</methodResponse>"))
                adminFinish(reply->startsWith("HTTP/1.1 200"));
        });
        QTimer::singleShot(limitMs, socket, [adminFinish] { adminFinish(false); });
        socket->connectToHost(QStringLiteral("127.0.0.1"), adminPort);
    });
    every.start();
    QTimer::singleShot(seconds * 1000 + limitMs + 500, &aApp, &QCoreApplication::quit);
    QTimer::singleShot(seconds * 1000, &every, &QTimer::stop);
    aApp.exec();
    for (std::thread& newcomer : newcomers)
        newcomer.join();
    SSL_CTX_free(context);
    QTextStream(stdout) << "logins " << logins.inTime << " " << logins.sent << " " << logins.slowest << "\n"
                        << "admin " << admin.inTime << " " << admin.sent << " " << admin.slowest << "\n";
    return 0;
}

int Flood(const QStringList& aArgs)
{
    const quint16 port = quint16(aArgs.at(2).toUInt());
    const int seconds = aArgs.at(3).toInt();
    const int threads = aArgs.at(4).toInt();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::atomic<long> handshakes{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                if (Handshake(context, port))
                    ++handshakes;
            }
            OPENSSL_thread_stop();
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    SSL_CTX_free(context);
    QTextStream(stdout) << "handshakes " << handshakes << "\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("setup")) {
        const QString password = SetUpBench();
        return password.isEmpty() ? 2 : Setup(args, password);
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("flood"))
        return Flood(args);
    if ((args.size() == 7 || args.size() == 8) && args.at(1) == QLatin1String("attack"))
        return Attack(args);
    if (args.size() == 6 && args.at(1) == QLatin1String("probe")) {
        const QString password = SetUpBench();
        return password.isEmpty() ? 2 : Probe(app, args, password);
    }
    QTextStream(stderr) << "usage: flood_bench setup <share folder> <peer port>\n"
                           "       flood_bench flood <port> <seconds> <threads>\n"
                           "       flood_bench attack <port> <seconds> <kind> <addresses> <threads> [<hold>]\n"
                           "       flood_bench probe <peer port> <admin port> <admin token file> <seconds>\n";
    return 2;
}
