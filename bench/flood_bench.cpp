// flood_bench setup <share folder> <peer port>
//     Writes, into the current folder, the settings of a node that publishes
//     <share folder> on <peer port> to the account "bench" (password from
//     CORVANTELIX_BENCH_PASSWORD); CorvantelixServer -portable run there uses it.
// flood_bench flood <port> <seconds> <threads>
//     <threads> threads open TLS connections to 127.0.0.1:<port>, each
//     completing its handshake and closing at once, one after another, for
//     <seconds> seconds. Prints how many handshakes completed.
#include "benchsetup.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/share.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
    QTextStream(stderr) << "usage: flood_bench setup <share folder> <peer port>\n"
                           "       flood_bench flood <port> <seconds> <threads>\n";
    return 2;
}
