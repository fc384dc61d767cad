#include "net/socket.h"

#include "net/handshakepool.h"
#include "net/readinesshub.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Decrypted bytes that may wait for a reader who does not keep up.
constexpr qint64 KDefaultReadLimit = 256 * 1024;
constexpr qint64 KMinReadBuffer = 32 * 1024;
// Below this much free room at its end the read buffer is compacted or grown:
// one full TLS record.
constexpr qint64 KMinReadRoom = 16 * 1024;
// Arrays of at least this size are shared with the write queue and encrypted
// from there; smaller writes are copied together so that they share records.
constexpr qint64 KDirectWriteSize = 16 * 1024;
// Small writes are gathered into chunks of up to this size.
constexpr qint64 KChunkSize = 64 * 1024;
// OpenSSL reads ahead this much per system call.
constexpr size_t KTlsReadAhead = 64 * 1024;
// One read of a connection takes at most this much from the kernel, and
// decrypts at most this many records, before the event loop gets its turn
// again, whatever the peer sends.
constexpr qint64 KReadBudget = 128 * 1024;
constexpr int KReadRecords = 64;

// ---- A BIO over a non-blocking descriptor. OpenSSL's own socket BIO writes
// with write(2), which raises SIGPIPE on a connection the peer has reset.

// What a connection's BIO holds.
struct Channel {
    int fd = -1;
    // Once set (after the handshake), writes never wait: what the kernel
    // does not take is kept here, in order, and sent from the write
    // notifier. So OpenSSL never holds a record half sent, and the answer
    // that a read must write (to a key update) can always go behind it; a
    // record left pending in OpenSSL would make that write fail and the
    // connection with it.
    bool keepsUnsent = false;
    QByteArray unsent;
    qint64 unsentOffset = 0;
    // What reads may still take from the kernel before they report that they
    // would block; below 0: no bound. Set for each read of the connection.
    qint64 readBudget = -1;
};

Channel* ChannelOf(BIO* bio)
{
    return static_cast<Channel*>(BIO_get_data(bio));
}

Channel* ChannelOf(SSL* ssl)
{
    return ssl ? ChannelOf(SSL_get_wbio(ssl)) : nullptr;
}

// Sends what waits in the channel; false after an error (errno tells).
bool SendUnsent(Channel& channel)
{
    while (channel.unsentOffset < channel.unsent.size()) {
        const ssize_t sent =
            ::send(channel.fd, channel.unsent.constData() + channel.unsentOffset,
                   size_t(channel.unsent.size() - channel.unsentOffset), MSG_NOSIGNAL);
        if (sent >= 0) {
            channel.unsentOffset += sent;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return false;
    }
    if (channel.unsentOffset == channel.unsent.size()) {
        channel.unsent.clear();
        channel.unsentOffset = 0;
    }
    return true;
}

int BioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    Channel& channel = *ChannelOf(bio);
    // Behind bytes already waiting, to keep the order.
    if (channel.keepsUnsent && !channel.unsent.isEmpty()) {
        channel.unsent.append(data, size);
        return size;
    }
    for (;;) {
        const ssize_t sent = ::send(channel.fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0) {
            if (channel.keepsUnsent && sent < size)
                channel.unsent.append(data + sent, size - int(sent));
            return channel.keepsUnsent ? size : int(sent);
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (channel.keepsUnsent) {
                channel.unsent.append(data, size);
                return size;
            }
            BIO_set_retry_write(bio);
        }
        return -1;
    }
}

// Set on a connection being closed: reading stops at once, even inside a call
// of OpenSSL's that would go on through everything the peer sends.
constexpr int KReadRefused = 0x100000;

int BioRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    if (BIO_test_flags(bio, KReadRefused) != 0)
        return -1;
    Channel& channel = *ChannelOf(bio);
    if (channel.readBudget == 0) {
        // This read has had its share; the rest waits for the next turn.
        BIO_set_retry_read(bio);
        return -1;
    }
    if (channel.readBudget > 0)
        size = int(qMin<qint64>(size, channel.readBudget));
    for (;;) {
        const ssize_t got = ::recv(channel.fd, data, size_t(size), 0);
        if (got > 0) {
            if (channel.readBudget > 0)
                channel.readBudget -= got;
            return int(got);
        }
        if (got == 0) {
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long BioControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

int BioCreate(BIO* bio)
{
    BIO_set_data(bio, new Channel);
    BIO_set_init(bio, 1);
    return 1;
}

int BioDestroy(BIO* bio)
{
    delete ChannelOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* DescriptorBioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK |
                                         BIO_TYPE_DESCRIPTOR,
                                     "non-blocking descriptor");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        BIO_meth_set_destroy(m, BioDestroy);
        return m;
    }();
    return method;
}

// ---- Closing off the socket's thread

// Frees the TLS state of closed connections and closes their descriptors on
// a thread of its own. Both cost the thread that does them: the kernel takes
// a TCP connection down on the closing caller's time (on loopback with the
// peer's side of it), and the TLS state is many small blocks, most of them
// made on the handshake pool. Under a flood of connections that was a
// quarter of the server thread's time. When the thread falls behind, the
// caller closes itself, so descriptors never pile up.
class Reaper
{
public:
    static Reaper& Instance()
    {
        static Reaper reaper;
        return reaper;
    }

    // Takes both over (nullptr, -1: none).
    void Release(SSL* ssl, int fd)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stopping && int(m_items.size()) < KMaxWaiting) {
                if (!m_thread.joinable())
                    m_thread = std::thread([this] { Work(); });
                m_items.push_back({ssl, fd});
                if (m_items.size() == 1)
                    m_queued.notify_one();
                return;
            }
        }
        Free(ssl, fd);
    }

    ~Reaper()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_queued.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static constexpr int KMaxWaiting = 4096;

    static void Free(SSL* ssl, int fd)
    {
        if (ssl) {
            SSL_free(ssl);
            ERR_clear_error();
        }
        if (fd >= 0)
            ::close(fd);
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_queued.wait(lock, [this] { return !m_items.empty() || m_stopping; });
            if (m_items.empty())
                break;
            std::deque<std::pair<SSL*, int>> items;
            items.swap(m_items);
            lock.unlock();
            for (const auto& [ssl, fd] : items)
                Free(ssl, fd);
            // A short nap lets the closes of a flood gather: the closing
            // thread then seldom pays for waking this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
        lock.unlock();
        OPENSSL_thread_stop();
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::pair<SSL*, int>> m_items;
    std::thread m_thread;
    bool m_stopping = false;
};

// ---- Contexts

int SocketIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void ConfigureContext(SSL_CTX* context)
{
    // Every peer and client of this system speaks TLS 1.3, which knows no
    // renegotiation: a stranger cannot make the node repeat a handshake on
    // one connection.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    // A peer that closes TCP without a close notification has closed the
    // connection; no session is ever resumed, so no tickets are made.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                                     SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, KTlsReadAhead);
}

// A real client's first flight is well below one TLS record; one of more
// than 16 KiB only makes the server's parsing and matching of its groups and
// key shares dearer. It is refused before any of that, and before key work.
constexpr size_t KMaxClientHello = 16 * 1024;

size_t ClientHelloSize(SSL* ssl)
{
    const unsigned char* data = nullptr;
    size_t size = SSL_client_hello_get0_session_id(ssl, &data);
    size += SSL_client_hello_get0_ciphers(ssl, &data);
    size += SSL_client_hello_get0_compression_methods(ssl, &data);
    int* types = nullptr;
    size_t count = 0;
    if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
        for (size_t i = 0; i < count; ++i) {
            size_t length = 0;
            if (SSL_client_hello_get0_ext(ssl, unsigned(types[i]), &data, &length) == 1)
                size += length + 4;
        }
        OPENSSL_free(types);
    }
    return size;
}

int CheckClientHello(SSL* ssl, int* alert, void*)
{
    if (ClientHelloSize(ssl) <= KMaxClientHello)
        return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    ERR_raise_data(ERR_LIB_SSL, SSL_R_CALLBACK_FAILED, "the client hello is larger than %zu bytes",
                   KMaxClientHello);
    return SSL_CLIENT_HELLO_ERROR;
}

// A connection that has not finished its handshake holds TLS buffers only
// while a record is in them, and a read buffer of one record; once it has,
// it reads ahead as much as any other.
void SetHandshakeBuffers(SSL* ssl, bool handshaking)
{
    if (handshaking) {
        SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
        SSL_set_default_read_buffer_len(ssl, 0);
    } else {
        SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
        SSL_set_default_read_buffer_len(ssl, KTlsReadAhead);
    }
}

int NoPassphrase(char*, int, int, void*)
{
    return 0;
}

// One context per server identity, shared by its connections.
SSL_CTX* ServerContext(const QString& privateKey, const QString& localCertificate)
{
    struct Cache {
        QMutex mutex;
        QHash<QByteArray, SSL_CTX*> contexts;
        // The identity asked for last: every connection of a server asks
        // with the same strings, which are then not hashed again.
        QString lastKey;
        QString lastCertificate;
        SSL_CTX* last = nullptr;
        ~Cache()
        {
            for (SSL_CTX* context : std::as_const(contexts))
                SSL_CTX_free(context);
        }
    };
    static Cache cache;
    {
        QMutexLocker locker(&cache.mutex);
        if (cache.last && privateKey == cache.lastKey && localCertificate == cache.lastCertificate)
            return cache.last;
    }

    const QByteArray keyPem = privateKey.toLatin1();
    const QByteArray certificatePem = localCertificate.toLatin1();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(keyPem);
    hash.addData(certificatePem);
    const QByteArray id = hash.result();

    QMutexLocker locker(&cache.mutex);
    QHash<QByteArray, SSL_CTX*>& contexts = cache.contexts;
    const auto remember = [&](SSL_CTX* context) {
        cache.lastKey = privateKey;
        cache.lastCertificate = localCertificate;
        cache.last = context;
        return context;
    };
    if (SSL_CTX* found = contexts.value(id))
        return remember(found);

    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, NoPassphrase, nullptr);
    BIO_free(keyBio);
    if (!key)
        qFatal("Private key not set!");
    BIO* certificateBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, NoPassphrase, nullptr);
    BIO_free(certificateBio);
    if (!certificate) {
        EVP_PKEY_free(key);
        qFatal("Local certificate not set!");
    }

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    ConfigureContext(context);
    SSL_CTX_set_num_tickets(context, 0);
    // The client picks the group from those offered: only the two cheap ones
    // are, so that no stranger can make each handshake dearer. Every peer of
    // this system offers both.
    SSL_CTX_set1_groups_list(context, "X25519:P-256");
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_client_hello_cb(context, CheckClientHello, nullptr);
    const bool usable = SSL_CTX_use_certificate(context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1 &&
                        SSL_CTX_check_private_key(context) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable) {
        ERR_clear_error();
        SSL_CTX_free(context);
        qWarning() << "Socket: the private key does not belong to the certificate";
        return nullptr;
    }
    // Identities change rarely; a few are kept, and a dropped one lives on
    // in the connections that still use it.
    if (contexts.size() >= 8) {
        for (SSL_CTX* old : std::as_const(contexts))
            SSL_CTX_free(old);
        contexts.clear();
    }
    contexts.insert(id, context);
    return remember(context);
}

QString SslErrorText()
{
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QLatin1String("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

// What went wrong in the TLS call that just failed; errno and OpenSSL's error
// queue are read at once, before anything else can change them. Never empty.
QString FailureText(int sslError, bool duringHandshake)
{
    const int systemError = errno;
    const QString text = SslErrorText();
    const QLatin1String during(duringHandshake ? " during the TLS handshake" : "");
    switch (sslError) {
    case SSL_ERROR_ZERO_RETURN:
        return QLatin1String("the peer closed the connection") + during;
    case SSL_ERROR_SYSCALL:
        if (!text.isEmpty())
            return text;
        if (systemError == 0)
            return QLatin1String("the peer closed the connection") + during;
        if (systemError == ECONNRESET || systemError == EPIPE)
            return QLatin1String("the peer reset the connection") + during;
        return qt_error_string(systemError) + during;
    default:
        if (!text.isEmpty())
            return text;
        return QStringLiteral("TLS failed (error %1)").arg(sslError) + during;
    }
}

QAbstractSocket::SocketError ConnectError(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case ETIMEDOUT:
        return QAbstractSocket::SocketTimeoutError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
        return QAbstractSocket::NetworkError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

void SetTcpOptions(int fd)
{
    // Writes are already gathered per event-loop turn; Nagle would only add
    // a round trip to every small request.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool AddressOf(int fd, bool peer, QHostAddress& address, quint16& port)
{
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (result != 0)
        return false;
    address = QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
    if (storage.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (storage.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return true;
}

thread_local QList<int>* t_verifyErrors = nullptr;

// Notes each certificate error and lets verification go on, so that all of
// them are known when the policy decides.
int RecordVerifyError(int ok, X509_STORE_CTX* store)
{
    if (!ok && t_verifyErrors)
        t_verifyErrors->append(X509_STORE_CTX_get_error(store));
    return 1;
}

} // namespace

Socket::Socket() : m_readLimit(KDefaultReadLimit) {}

Socket::~Socket()
{
    blockSignals(true);
    CloseNow(false);
}

ssl_ctx_st* Socket::ClientContext()
{
    static SSL_CTX* const context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        ConfigureContext(c);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(c, &Socket::VerifyPeerCallback, nullptr);
        // A certificate that the system trusts raises no error of its own.
        SSL_CTX_set_default_verify_paths(c);
        return c;
    }();
    return context;
}

void Socket::SetState(SocketState state)
{
    if (this->state() == state)
        return;
    setSocketState(state);
    emit stateChanged(state);
}

// ---- Connecting

void Socket::connectToHost(const QString& host, quint16 port, OpenMode mode, NetworkLayerProtocol)
{
    if (m_phase != Phase::Idle && m_phase != Phase::Closed) {
        qWarning() << "Socket::connectToHost: the socket is already in use";
        return;
    }
    // A closed socket may connect again; nothing of the last connection stays.
    m_peerClosed = false;
    m_readError = 0;
    m_readPos = m_readEnd = 0;
    m_handshakeMessages = HandshakeMessageCount();
    m_tooManyHandshakeMessages = false;
    m_lastConnectError.clear();
    m_lastConnectErrorCode = UnknownSocketError;
    m_port = port;
    setPeerName(host);
    setPeerPort(port);
    QIODevice::open(mode | Unbuffered);
    m_phase = Phase::LookingUp;
    SetState(HostLookupState);
    QMetaObject::invokeMethod(
        this, [this, host] { StartConnecting(host); }, Qt::QueuedConnection);
}

void Socket::connectToHost(const QHostAddress& address, quint16 port, OpenMode mode)
{
    connectToHost(address.toString(), port, mode);
}

void Socket::StartConnecting(const QString& host)
{
    if (m_phase != Phase::LookingUp)
        return;
    // The client context (the system's trusted certificates among it) is
    // made before the first connection, not after: for the tens of
    // milliseconds that takes, a crowded server would see a silent stranger.
    ClientContext();
    QHostAddress address;
    if (address.setAddress(host)) {
        m_addresses = {address};
        emit hostFound();
        TryNextAddress();
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, &Socket::HostFound);
}

void Socket::HostFound(const QHostInfo& info)
{
    m_lookupId = -1;
    if (m_phase != Phase::LookingUp)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Fail(HostNotFoundError, tr("Host not found"));
        return;
    }
    m_addresses = info.addresses();
    QPointer<Socket> self(this);
    emit hostFound();
    if (self)
        TryNextAddress();
}

void Socket::TryNextAddress()
{
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        sockaddr_storage storage;
        std::memset(&storage, 0, sizeof storage);
        socklen_t length = 0;
        bool isIPv4 = false;
        const quint32 ipv4 = address.toIPv4Address(&isIPv4);
        if (isIPv4) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(m_port);
            in->sin_addr.s_addr = htonl(ipv4);
            length = sizeof(sockaddr_in);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(m_port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
            in6->sin6_scope_id = address.scopeId().toUInt();
            length = sizeof(sockaddr_in6);
        } else {
            continue;
        }

        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_lastConnectErrorCode = SocketResourceError;
            m_lastConnectError = qt_error_string(errno);
            continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0 ||
            errno == EINPROGRESS) {
            m_fd = fd;
            if (!CreateNotifiers()) {
                m_lastConnectErrorCode = SocketResourceError;
                m_lastConnectError = qt_error_string(errno);
                ::close(fd);
                m_fd = -1;
                continue;
            }
            setPeerAddress(address);
            m_phase = Phase::Connecting;
            SetState(ConnectingState);
            UpdateNotifiers();
            return;
        }
        NoteConnectError(errno);
        ::close(fd);
    }
    Fail(m_lastConnectErrorCode,
         m_lastConnectError.isEmpty() ? tr("No address to connect to") : m_lastConnectError);
}

void Socket::NoteConnectError(int error)
{
    m_lastConnectErrorCode = ConnectError(error);
    m_lastConnectError = qt_error_string(error);
}

void Socket::TakeLocalAddress()
{
    QHostAddress local;
    quint16 localPort = 0;
    if (AddressOf(m_fd, false, local, localPort)) {
        setLocalAddress(local);
        setLocalPort(localPort);
    }
}

void Socket::TcpConnected()
{
    SetTcpOptions(m_fd);
    TakeLocalAddress();
    m_phase = Phase::Handshaking;
    SetState(ConnectedState);
    QPointer<Socket> self(this);
    emit connected();
    if (!self || m_phase != Phase::Handshaking)
        return;
    if (!CreateSsl(ClientContext(), true)) {
        Fail(SslInternalError, SslErrorText());
        return;
    }
    Handshake();
}

bool Socket::setSocketDescriptor(qintptr socketDescriptor, SocketState state, OpenMode openMode)
{
    const int fd = int(socketDescriptor);
    if (m_phase != Phase::Idle) {
        if (fd >= 0 && fd != m_fd)
            ::close(fd);
        setSocketError(OperationError);
        setErrorString(tr("The socket is already in use"));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    QHostAddress peer;
    quint16 peerPort = 0;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        !AddressOf(fd, true, peer, peerPort)) {
        // Most often ENOTCONN: the peer reset the connection while it waited
        // to be accepted. Nobody else will close the descriptor.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        setSocketError(error == ENOTCONN ? RemoteHostClosedError : UnsupportedSocketOperationError);
        setErrorString(error == ENOTCONN ? tr("the peer reset the connection before it was accepted")
                                         : qt_error_string(error));
        return false;
    }
    SetTcpOptions(fd);
    setPeerAddress(peer);
    setPeerPort(peerPort);
    m_fd = fd;
    if (!CreateNotifiers()) {
        const int error = errno;
        ::close(fd);
        m_fd = -1;
        setSocketError(SocketResourceError);
        setErrorString(qt_error_string(error));
        return false;
    }
    TakeLocalAddress();
    m_phase = Phase::Plain;
    QIODevice::open(openMode | Unbuffered);
    SetState(state);
    return true;
}

qintptr Socket::socketDescriptor() const
{
    return m_fd;
}

void Socket::StartEncryption(const QString& privateKey, const QString& localCertificate,
                             HandshakePool* pool)
{
    if (m_phase != Phase::Plain)
        return;
    SSL_CTX* context = ServerContext(privateKey, localCertificate);
    if (!context || !CreateSsl(context, false)) {
        FailLater(SslInternalError, tr("The server's identity cannot be used"));
        return;
    }
    m_handshakePool = pool;
    m_phase = Phase::Handshaking;
    // The client speaks first.
    m_handshakeWait = Wait::Readable;
    UpdateNotifiers();
}

void Socket::RequirePeerCertificateDigest(const QByteArray& aSha256)
{
    // Kept apart from the digest itself, so that an empty digest still counts as a requirement
    // instead of switching the check off.
    m_digestRequired = true;
    m_requiredDigest = aSha256;
}

QByteArray Socket::MismatchedPeerCertificateDigest() const
{
    return m_mismatchedDigest;
}

bool Socket::isEncrypted() const
{
    return m_phase == Phase::Encrypted;
}

QSslSocket::SslMode Socket::mode() const
{
    return m_mode;
}

bool Socket::CreateNotifiers()
{
    m_hub = ReadinessHub::ForThisThread();
    m_watch = m_hub ? m_hub->Watch(m_fd, &Socket::Ready, this) : 0;
    if (m_watch == 0)
        m_hub = nullptr;
    m_wantReadable = m_wantWritable = false;
    return m_hub != nullptr;
}

void Socket::Ready(void* socket, bool readable, bool writable)
{
    Socket* self = static_cast<Socket*>(socket);
    const quint64 watch = self->m_watch;
    if (!writable) {
        self->OnReadable();
        return;
    }
    if (!readable) {
        self->OnWritable();
        return;
    }
    QPointer<Socket> alive(self);
    self->OnReadable();
    // The read may have closed the socket, or no longer wait to write.
    if (alive && self->m_watch == watch && self->m_wantWritable)
        self->OnWritable();
}

Socket::Wait Socket::WaitFor(int sslError)
{
    switch (sslError) {
    case SSL_ERROR_WANT_READ:
        return Wait::Readable;
    case SSL_ERROR_WANT_WRITE:
        return Wait::Writable;
    default:
        return Wait::Nothing;
    }
}

void Socket::UpdateNotifiers()
{
    if (!m_hub)
        return;
    bool readable = false;
    bool writable = false;
    switch (m_phase) {
    case Phase::Connecting:
        writable = true;
        break;
    case Phase::Handshaking:
        readable = m_handshakeWait == Wait::Readable;
        writable = m_handshakeWait == Wait::Writable;
        break;
    case Phase::Encrypted:
        readable = (m_readWait == Wait::Readable && !m_readStalled && !m_peerClosed) ||
                   m_writeWait == Wait::Readable;
        writable = m_readWait == Wait::Writable || m_writeWait == Wait::Writable ||
                   UnsentEncrypted() > 0;
        break;
    default:
        break;
    }
    m_wantReadable = readable;
    m_wantWritable = writable;
    if (!m_hub->Want(m_watch, readable, writable))
        FailLater(SocketResourceError, tr("The connection cannot be watched: %1").arg(qt_error_string(errno)));
}

bool Socket::CanWrite() const
{
    return m_phase == Phase::Encrypted && UnsentEncrypted() == 0 && m_writeWait == Wait::Nothing &&
           m_readWait != Wait::Writable;
}

bool Socket::CreateSsl(ssl_ctx_st* context, bool client)
{
    m_ssl = SSL_new(context);
    if (!m_ssl)
        return false;
    BIO* bio = BIO_new(DescriptorBioMethod());
    if (!bio) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
    ChannelOf(bio)->fd = m_fd;
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_ex_data(m_ssl, SocketIndex(), this);
    if (client) {
        SSL_set_connect_state(m_ssl);
    } else {
        SSL_set_accept_state(m_ssl);
        SetHandshakeBuffers(m_ssl, true);
    }
    m_mode = client ? QSslSocket::SslClientMode : QSslSocket::SslServerMode;
    return true;
}

// ---- Handshake and the certificate policy

// A handshake step of an accepted connection, while it runs on the pool. The
// step owns the TLS state and the descriptor until it has finished; a socket
// closed meanwhile leaves them to the step, which frees them.
struct Socket::HandshakeStep {
    std::mutex mutex;
    bool finished = false;
    bool abandoned = false;
    SSL* ssl = nullptr;
    int fd = -1;
};

void Socket::Handshake()
{
    if (m_step)
        return;
    if (m_handshakePool) {
        RunHandshakeStep();
        return;
    }
    QString text;
    const int error = HandshakeOnce(m_ssl, text);
    HandshakeStepped(error, text);
}

int Socket::HandshakeOnce(ssl_st* ssl, QString& failure)
{
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
    if (error != SSL_ERROR_NONE && WaitFor(error) == Wait::Nothing)
        failure = FailureText(error, true);
    return error;
}

void Socket::RunHandshakeStep()
{
    auto step = std::make_shared<HandshakeStep>();
    step->ssl = m_ssl;
    step->fd = m_fd;
    m_step = step;
    m_handshakeWait = Wait::Nothing;
    UpdateNotifiers();
    Socket* self = this;
    // Under the step's lock: a socket closed meanwhile left both to the step.
    const auto freedIfAbandoned = [](HandshakeStep& step) {
        if (!step.abandoned)
            return false;
        SSL_free(step.ssl);
        ::close(step.fd);
        ERR_clear_error();
        return true;
    };
    // A step pushed out of a full queue ends the handshake without key work.
    const auto refused = [step, self, freedIfAbandoned] {
        std::lock_guard<std::mutex> lock(step->mutex);
        if (freedIfAbandoned(*step))
            return;
        step->finished = true;
        const QString text = QStringLiteral("too many handshakes wait, refused");
        QMetaObject::invokeMethod(
            self, [self, step, text] { self->HandshakeStepDone(step, SSL_ERROR_SSL, text); },
            Qt::QueuedConnection);
    };
    const bool queued = m_handshakePool->Run(peerAddress(), [step, self, freedIfAbandoned] {
        // A connection closed while its step waited in the queue costs no
        // handshake.
        {
            std::lock_guard<std::mutex> lock(step->mutex);
            if (freedIfAbandoned(*step))
                return;
        }
        QString text;
        const int error = HandshakeOnce(step->ssl, text);
        ERR_clear_error();
        SSL* failed = nullptr;
        {
            std::lock_guard<std::mutex> lock(step->mutex);
            if (freedIfAbandoned(*step))
                return;
            // A failed handshake's TLS state is freed here, on the thread
            // that made most of it, not on the socket's.
            if (error != SSL_ERROR_NONE && WaitFor(error) == Wait::Nothing)
                std::swap(failed, step->ssl);
            // The socket waits for this lock before it can close, so it is
            // still there; a result for a socket deleted since is dropped
            // with it.
            step->finished = true;
            QMetaObject::invokeMethod(
                self, [self, step, error, text] { self->HandshakeStepDone(step, error, text); },
                Qt::QueuedConnection);
        }
        if (failed) {
            SSL_free(failed);
            ERR_clear_error();
        }
    }, refused);
    if (!queued) {
        m_step.reset();
        FailLater(SslHandshakeFailedError, QStringLiteral("too many handshakes wait, refused"));
    }
}

void Socket::HandshakeStepDone(const std::shared_ptr<HandshakeStep>& step, int sslError,
                               const QString& text)
{
    if (step != m_step)
        return;
    if (!step->ssl)
        m_ssl = nullptr;
    m_step.reset();
    HandshakeStepped(sslError, text);
}

void Socket::HandshakeStepped(int sslError, const QString& text)
{
    if (m_phase != Phase::Handshaking)
        return;
    if (sslError == SSL_ERROR_NONE) {
        m_phase = Phase::Encrypted;
        m_handshakeWait = Wait::Nothing;
        m_readWait = Wait::Readable;
        // From here on on this thread only; key updates come after the handshake.
        SSL_set_msg_callback(m_ssl, &Socket::MessageCallback);
        ChannelOf(m_ssl)->keepsUnsent = true;
        if (m_mode == QSslSocket::SslServerMode)
            SetHandshakeBuffers(m_ssl, false);
        UpdateNotifiers();
        QPointer<Socket> self(this);
        emit encrypted();
        if (!self || m_phase != Phase::Encrypted)
            return;
        emit ReallyConnected();
        if (!self || m_phase != Phase::Encrypted)
            return;
        // What was written before the handshake goes now, and application
        // data that came with its last flight is already in OpenSSL's hands.
        if (!m_pending.empty())
            ScheduleAfterWrite();
        ReadAndNotify();
        return;
    }
    m_handshakeWait = WaitFor(sslError);
    if (m_handshakeWait != Wait::Nothing) {
        UpdateNotifiers();
        emit HandshakeAdvanced();
        return;
    }
    Fail(SslHandshakeFailedError, text);
}

bool Socket::HandshakeMessageCount::Note(qint64 aNowMs)
{
    if (minuteStart < 0 || aNowMs - minuteStart >= 60000) {
        minuteStart = aNowMs;
        count = 0;
    }
    return ++count <= KMaxPerMinute;
}

void Socket::MessageCallback(int writing, int, int contentType, const void*, size_t length,
                             SSL* ssl, void*)
{
    if (writing || contentType != SSL3_RT_HANDSHAKE || length < 1)
        return;
    Socket* socket = static_cast<Socket*>(SSL_get_ex_data(ssl, SocketIndex()));
    if (!socket)
        return;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (!socket->m_handshakeMessages.Note(now)) {
        // SSL_read would handle every message still coming before it returns.
        socket->m_tooManyHandshakeMessages = true;
        BIO_set_flags(SSL_get_rbio(ssl), KReadRefused);
    }
}

int Socket::VerifyPeerCallback(x509_store_ctx_st* store, void*)
{
    SSL* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Socket* socket = ssl ? static_cast<Socket*>(SSL_get_ex_data(ssl, SocketIndex())) : nullptr;
    return socket ? socket->VerifyPeer(store) : 0;
}

int Socket::VerifyPeer(x509_store_ctx_st* store)
{
    QList<int> errors;
    t_verifyErrors = &errors;
    X509_STORE_CTX_set_verify_cb(store, RecordVerifyError);
    const int verified = X509_verify_cert(store);
    t_verifyErrors = nullptr;
    if (verified <= 0 && errors.isEmpty())
        errors.append(X509_STORE_CTX_get_error(store));

    if (!errors.isEmpty())
        qDebug() << "Socket::HandleSslError()";

    if (m_digestRequired) {
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        const QByteArray offered =
            leaf && X509_digest(leaf, EVP_sha256(), digest, &length) == 1
                ? QByteArray(reinterpret_cast<const char*>(digest), int(length))
                : QByteArray();
        const bool matches = !m_requiredDigest.isEmpty() && !offered.isEmpty() &&
                             offered == m_requiredDigest;
        if (!matches) {
            // Kept for the owner, who may tell the user which one came.
            m_mismatchedDigest = offered;
            qDebug()
                << "Error: the peer's certificate is not the one required, refusing the handshake.";
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
    }

    int fatal = X509_V_ERR_UNSPECIFIED;
    for (const int error : std::as_const(errors)) {
        if (error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT && error != X509_V_OK) {
            qDebug() << X509_verify_cert_error_string(error);
            fatal = error;
        }
    }
    if (!PeerCertificatePasses(verified, errors)) {
        qDebug() << "Error: Fatal SSL error found, refusing the handshake.";
        X509_STORE_CTX_set_error(store, fatal);
        return 0;
    }
    return 1;
}

bool Socket::PeerCertificatePasses(int verifyResult, const QList<int>& errors)
{
    // Every error is noted and verification goes on, so a failed one means
    // the check itself could not be made, whatever was noted before.
    if (verifyResult <= 0)
        return false;
    for (const int error : errors) {
        if (error != X509_V_OK && error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
            return false;
    }
    return true;
}

// ---- Reading

void Socket::OnReadable()
{
    if (m_phase == Phase::Handshaking) {
        if (m_handshakeWait == Wait::Readable)
            Handshake();
        return;
    }
    if (m_phase != Phase::Encrypted) {
        UpdateNotifiers();
        return;
    }
    if (m_writeWait == Wait::Readable) {
        // A write that waited for TLS to read goes on first.
        m_writeWait = Wait::Nothing;
        QPointer<Socket> self(this);
        if (!DrainPending() || !self)
            return;
        EmitWritten();
        if (!self || m_phase != Phase::Encrypted)
            return;
    }
    if (m_readWait == Wait::Readable)
        ReadAndNotify();
    else
        UpdateNotifiers();
}

qint64 Socket::Fill()
{
    qint64 added = 0;
    // Once the budget is spent, SSL_read reports that it would block and the
    // loop ends; the read notifier, still armed, brings the rest next turn.
    Channel* channel = ChannelOf(m_ssl);
    if (channel)
        channel->readBudget = KReadBudget;
    int records = 0;
    // A read that waits to write first goes on from the write notifier only.
    while (m_phase == Phase::Encrypted && m_readWait == Wait::Readable && !m_peerClosed &&
           m_readError == 0) {
        if (m_readPos == m_readEnd)
            m_readPos = m_readEnd = 0;
        if (m_readLimit - m_readEnd < KMinReadRoom && m_readPos > 0) {
            std::memmove(m_readBuffer.data(), m_readBuffer.constData() + m_readPos,
                         size_t(m_readEnd - m_readPos));
            m_readEnd -= m_readPos;
            m_readPos = 0;
        }
        // The buffer grows with what the reader leaves in it, up to the limit.
        if (m_readEnd + KMinReadRoom > m_readBuffer.size() && m_readBuffer.size() < m_readLimit)
            m_readBuffer.resize(qMin(m_readLimit, qMax<qint64>(2 * m_readBuffer.size(), KMinReadBuffer)));
        const qint64 room = qMin<qint64>(m_readLimit, m_readBuffer.size()) - m_readEnd;
        if (room <= 0) {
            m_readStalled = true;
            break;
        }
        ERR_clear_error();
        const int got =
            SSL_read(m_ssl, m_readBuffer.data() + m_readEnd, int(qMin<qint64>(room, INT_MAX)));
        if (m_tooManyHandshakeMessages) {
            m_readError = SSL_ERROR_SSL;
            m_readErrorText =
                QStringLiteral("the peer sent more than %1 handshake messages in a minute")
                    .arg(HandshakeMessageCount::KMaxPerMinute);
            ERR_clear_error();
            break;
        }
        if (got > 0) {
            m_readEnd += got;
            added += got;
            if (++records < KReadRecords)
                continue;
            // Records OpenSSL holds already raise no notifier.
            if (SSL_has_pending(m_ssl) == 1)
                ScheduleFill();
            break;
        }
        const int error = SSL_get_error(m_ssl, got);
        const Wait wait = WaitFor(error);
        if (wait != Wait::Nothing) {
            m_readWait = wait;
            break;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_peerClosed = true;
        } else {
            m_readError = error;
            m_readErrorText = FailureText(error, false);
        }
    }
    if (channel)
        channel->readBudget = -1;
    return added;
}

void Socket::ReadAndNotify()
{
    const qint64 added = Fill();
    UpdateNotifiers();
    // A write that waited for TLS to read something goes on from here.
    if (!m_pending.empty() && CanWrite())
        ScheduleAfterWrite();
    QPointer<Socket> self(this);
    if (added > 0 && !m_emittingReadyRead) {
        m_emittingReadyRead = true;
        emit readyRead();
        if (!self)
            return;
        m_emittingReadyRead = false;
    }
    if (m_phase != Phase::Encrypted)
        return;
    if (m_peerClosed)
        Fail(RemoteHostClosedError, tr("The remote host closed the connection"));
    else if (m_readError != 0)
        Fail(m_readError == SSL_ERROR_SYSCALL ? RemoteHostClosedError : SslInternalError,
             m_readErrorText);
}

void Socket::ScheduleFill()
{
    if (m_fillScheduled)
        return;
    m_fillScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fillScheduled = false;
            if (m_phase == Phase::Encrypted)
                ReadAndNotify();
        },
        Qt::QueuedConnection);
}

qint64 Socket::bytesAvailable() const
{
    return (m_readEnd - m_readPos) + QIODevice::bytesAvailable();
}

qint64 Socket::readData(char* data, qint64 maxSize)
{
    const qint64 available = m_readEnd - m_readPos;
    if (available == 0)
        return m_phase == Phase::Closed ? -1 : 0;
    const qint64 count = qMin(maxSize, available);
    std::memcpy(data, m_readBuffer.constData() + m_readPos, size_t(count));
    m_readPos += count;
    if (m_readPos == m_readEnd)
        m_readPos = m_readEnd = 0;
    // Once a quarter of the buffer is free again, reading goes on; OpenSSL
    // may hold records already, which no notifier would announce.
    if (m_readStalled && m_readLimit - (m_readEnd - m_readPos) >= m_readLimit / 4)
        ResumeReading();
    return count;
}

void Socket::setReadBufferSize(qint64 size)
{
    QTcpSocket::setReadBufferSize(size);
    m_readLimit = size > 0 ? size : KDefaultReadLimit;
    if (m_readStalled && m_readEnd - m_readPos < m_readLimit)
        ResumeReading();
}

void Socket::ResumeReading()
{
    m_readStalled = false;
    UpdateNotifiers();
    ScheduleFill();
}

// ---- Writing

qint64 Socket::writeData(const char* data, qint64 size)
{
    return WriteBytes(data, size, nullptr);
}

qint64 Socket::write(const QByteArray& data)
{
    if (!isWritable()) {
        setErrorString(tr("The socket is not open for writing"));
        return -1;
    }
    return WriteBytes(data.constData(), data.size(), &data);
}

qint64 Socket::WriteBytes(const char* data, qint64 size, const QByteArray* shared)
{
    if (m_phase == Phase::Idle || m_phase == Phase::Closed || m_closing) {
        setErrorString(tr("The socket is not connected"));
        return -1;
    }
    if (size <= 0)
        return 0;
    // Sent at the end of this turn of the event loop (or by flush()), so that
    // what the owner writes in one turn shares records and system calls and
    // the whole backlog shows in bytesToWrite() meanwhile.
    Queue(data, size, shared);
    if (CanWrite())
        ScheduleAfterWrite();
    return size;
}

void Socket::Queue(const char* data, qint64 size, const QByteArray* shared)
{
    const bool wasEmpty = m_pending.empty();
    if (shared && size >= KDirectWriteSize) {
        // Shared, not copied; the caller's later changes detach its copy.
        m_pending.push_back(*shared);
        if (wasEmpty)
            m_pendingOffset = 0;
        m_backAppendable = false;
    } else if (!wasEmpty && m_backAppendable && m_pending.back().size() + size <= KChunkSize) {
        m_pending.back().append(data, size);
    } else {
        QByteArray chunk;
        chunk.reserve(qMax(size, KDirectWriteSize));
        chunk.append(data, size);
        m_pending.push_back(std::move(chunk));
        if (wasEmpty)
            m_pendingOffset = 0;
        m_backAppendable = true;
    }
    m_pendingBytes += size;
}

qint64 Socket::WriteDirect(const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        ERR_clear_error();
        const int sent = SSL_write(m_ssl, data + done, int(qMin<qint64>(size - done, INT_MAX)));
        if (sent > 0) {
            done += sent;
            if (UnsentEncrypted() == 0)
                continue;
            // The kernel takes no more; the record's rest waits in the channel.
            UpdateNotifiers();
            break;
        }
        const int error = SSL_get_error(m_ssl, sent);
        const Wait wait = WaitFor(error);
        if (wait != Wait::Nothing) {
            m_writeWait = wait;
            UpdateNotifiers();
            break;
        }
        const bool reset = errno == EPIPE || errno == ECONNRESET;
        FailLater(reset ? RemoteHostClosedError : SslInternalError, FailureText(error, false));
        return -1;
    }
    m_unreported += done;
    return done;
}

bool Socket::DrainPending()
{
    while (!m_pending.empty() && CanWrite()) {
        const QByteArray& front = m_pending.front();
        const qint64 left = front.size() - m_pendingOffset;
        const qint64 sent = WriteDirect(front.constData() + m_pendingOffset, left);
        if (sent < 0)
            return false;
        m_pendingOffset += sent;
        m_pendingBytes -= sent;
        if (sent < left)
            break;
        m_pending.pop_front();
        m_pendingOffset = 0;
        if (m_pending.empty())
            m_backAppendable = false;
    }
    return m_phase != Phase::Closed;
}

void Socket::ScheduleAfterWrite()
{
    if (m_afterWriteScheduled)
        return;
    m_afterWriteScheduled = true;
    QMetaObject::invokeMethod(this, &Socket::AfterWrite, Qt::QueuedConnection);
}

// Runs once per event-loop turn after writes: sends what the turn gathered
// and reports what the kernel took.
void Socket::AfterWrite()
{
    m_afterWriteScheduled = false;
    if (CanWrite() && !DrainPending())
        return;
    EmitWritten();
}

void Socket::EmitWritten()
{
    QPointer<Socket> self(this);
    if (m_unreported > 0) {
        const qint64 written = m_unreported;
        m_unreported = 0;
        emit bytesWritten(written);
        if (!self)
            return;
        emit ActualBytesWritten(written);
        if (!self)
            return;
    }
    if (m_closing && m_pending.empty() && CanWrite())
        FinishDisconnect();
}

void Socket::OnWritable()
{
    if (m_phase == Phase::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0) {
            TcpConnected();
            return;
        }
        NoteConnectError(error);
        ReleaseDescriptor();
        m_phase = Phase::LookingUp;
        TryNextAddress();
        return;
    }
    if (m_phase == Phase::Handshaking) {
        if (m_handshakeWait == Wait::Writable)
            Handshake();
        return;
    }
    if (m_phase != Phase::Encrypted) {
        UpdateNotifiers();
        return;
    }
    QPointer<Socket> self(this);
    if (m_readWait == Wait::Writable) {
        // The read that had to write first (its answer to a key update).
        m_readWait = Wait::Readable;
        ReadAndNotify();
        if (!self || m_phase != Phase::Encrypted)
            return;
    }
    if (m_writeWait == Wait::Writable)
        m_writeWait = Wait::Nothing;
    if (!SendUnsentEncrypted() || !DrainPending())
        return;
    UpdateNotifiers();
    EmitWritten();
}

qint64 Socket::UnsentEncrypted() const
{
    const Channel* channel = m_phase == Phase::Encrypted ? ChannelOf(m_ssl) : nullptr;
    return channel ? channel->unsent.size() - channel->unsentOffset : 0;
}

bool Socket::SendUnsentEncrypted()
{
    Channel* channel = m_phase == Phase::Encrypted ? ChannelOf(m_ssl) : nullptr;
    if (!channel || channel->unsent.isEmpty())
        return m_phase == Phase::Encrypted;
    if (!SendUnsent(*channel)) {
        const bool reset = errno == EPIPE || errno == ECONNRESET;
        FailLater(reset ? RemoteHostClosedError : NetworkError,
                  reset ? tr("the peer reset the connection") : qt_error_string(errno));
        return false;
    }
    UpdateNotifiers();
    return true;
}

qint64 Socket::bytesToWrite() const
{
    return m_pendingBytes + UnsentEncrypted();
}

bool Socket::flush()
{
    if (UnsentEncrypted() > 0 && !SendUnsentEncrypted())
        return false;
    if (!CanWrite() || m_pending.empty())
        return false;
    const qint64 before = m_pendingBytes;
    if (!DrainPending())
        return false;
    const bool sent = m_pendingBytes != before;
    if (sent)
        ScheduleAfterWrite();
    return sent;
}

// ---- Closing

void Socket::disconnectFromHost()
{
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Closed:
        return;
    case Phase::Encrypted:
        if (m_closing)
            return;
        m_closing = true;
        SetState(ClosingState);
        ScheduleAfterWrite();
        return;
    default: {
        // Not encrypted yet: nothing may go out, so the connection just ends.
        const bool wasConnected = state() == ConnectedState;
        CloseNow(false);
        if (wasConnected)
            QMetaObject::invokeMethod(
                this, [this] { emit disconnected(); }, Qt::QueuedConnection);
        return;
    }
    }
}

void Socket::FinishDisconnect()
{
    CloseNow(true);
    emit disconnected();
}

void Socket::close()
{
    disconnectFromHost();
    QIODevice::close();
    m_readPos = m_readEnd = 0;
}

void Socket::abort()
{
    const bool wasConnected = state() == ConnectedState || state() == ClosingState;
    CloseNow(false);
    QIODevice::close();
    if (wasConnected)
        emit disconnected();
}

void Socket::CloseNow(bool sendCloseNotify)
{
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    if (m_step) {
        // A handshake step still running keeps the TLS state and the
        // descriptor and frees them itself.
        std::lock_guard<std::mutex> lock(m_step->mutex);
        if (!m_step->finished) {
            m_step->abandoned = true;
            m_ssl = nullptr;
            m_fd = -1;
        } else if (!m_step->ssl) {
            // Its handshake failed and the step has freed the TLS state.
            m_ssl = nullptr;
        }
        m_step.reset();
    }
    SSL* ssl = nullptr;
    if (m_ssl) {
        if (sendCloseNotify && m_phase == Phase::Encrypted) {
            ERR_clear_error();
            SSL_shutdown(m_ssl);
        }
        ssl = m_ssl;
        m_ssl = nullptr;
        ERR_clear_error();
    }
    ReleaseDescriptor(ssl);
    m_phase = Phase::Closed;
    m_closing = m_readStalled = false;
    m_handshakeWait = m_writeWait = Wait::Nothing;
    m_readWait = Wait::Readable;
    m_handshakePool = nullptr;
    m_pending.clear();
    m_pendingOffset = m_pendingBytes = 0;
    m_backAppendable = false;
    SetState(UnconnectedState);
}

bool Socket::CloseWithError(SocketError error, const QString& text)
{
    const bool wasConnected = state() == ConnectedState || state() == ClosingState;
    CloseNow(false);
    setSocketError(error);
    setErrorString(text);
    return wasConnected;
}

void Socket::ReportFailure(SocketError error, bool wasConnected)
{
    QPointer<Socket> self(this);
    emit errorOccurred(error);
    if (self && wasConnected)
        emit disconnected();
}

void Socket::ReleaseDescriptor(ssl_st* ssl)
{
    // Before the descriptor is closed: a number the system reuses must not
    // stay in the hub's set.
    if (m_hub)
        m_hub->Unwatch(m_watch);
    m_hub = nullptr;
    m_watch = 0;
    m_wantReadable = m_wantWritable = false;
    if (m_fd >= 0 || ssl)
        Reaper::Instance().Release(ssl, m_fd);
    m_fd = -1;
}

void Socket::Fail(SocketError error, const QString& text)
{
    ReportFailure(error, CloseWithError(error, text));
}

// For errors met inside a call of the owner's: the connection closes now and
// is reported once the owner is back in the event loop.
void Socket::FailLater(SocketError error, const QString& text)
{
    const bool wasConnected = CloseWithError(error, text);
    QMetaObject::invokeMethod(
        this, [this, error, wasConnected] { ReportFailure(error, wasConnected); },
        Qt::QueuedConnection);
}

