#include "rawtls.h"

#include <QElapsedTimer>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SetTimeouts(int fd)
{
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void SetReceiveBuffer(int fd, int size)
{
    if (size > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace

int RawTls::ConnectTcp(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    SetTimeouts(fd);
    SetReceiveBuffer(fd, receiveBuffer);
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int RawTls::Listen(quint16& port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SetReceiveBuffer(fd, receiveBuffer);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int RawTls::Accept(int listener, int aMs)
{
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, aMs) != 1)
        return -1;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        SetTimeouts(fd);
    return fd;
}

RawTls::RawTls(int fd, bool server, const QString& keyPem, const QString& certificatePem,
               const char* groups, int version)
    : m_fd(fd)
{
    m_context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(m_context, version ? version : TLS1_3_VERSION);
    if (version)
        SSL_CTX_set_max_proto_version(m_context, version);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    if (groups)
        SSL_CTX_set1_groups_list(m_context, groups);
    if (server) {
        const QByteArray key = keyPem.toLatin1();
        const QByteArray certificate = certificatePem.toLatin1();
        BIO* keyBio = BIO_new_mem_buf(key.constData(), int(key.size()));
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO* certificateBio = BIO_new_mem_buf(certificate.constData(), int(certificate.size()));
        X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(m_context, x509);
        SSL_CTX_use_PrivateKey(m_context, pkey);
        X509_free(x509);
        EVP_PKEY_free(pkey);
        BIO_free(certificateBio);
        BIO_free(keyBio);
    }
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, fd);
    if (server)
        SSL_set_accept_state(m_ssl);
    else
        SSL_set_connect_state(m_ssl);
}

RawTls::~RawTls()
{
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
    CloseTcp();
    ERR_clear_error();
}

void RawTls::CloseTcp()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawTls::Handshake()
{
    return m_fd >= 0 && SSL_do_handshake(m_ssl) == 1;
}

bool RawTls::SendFirstFlight()
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    const int result = SSL_do_handshake(m_ssl);
    ::fcntl(m_fd, F_SETFL, flags);
    return result != 1 && SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ;
}

bool RawTls::Write(const QByteArray& aData)
{
    return m_fd >= 0 && SSL_write(m_ssl, aData.constData(), int(aData.size())) == int(aData.size());
}

bool RawTls::CloseNotify()
{
    return m_fd >= 0 && SSL_shutdown(m_ssl) >= 0;
}

bool RawTls::WriteRaw(const QByteArray& aBytes)
{
    return m_fd >= 0 &&
           ::send(m_fd, aBytes.constData(), size_t(aBytes.size()), MSG_NOSIGNAL) == aBytes.size();
}

bool RawTls::WaitClosed(int aMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    char buffer[4096];
    while (m_fd >= 0 && !elapsed.hasExpired(aMs)) {
        pollfd readable{m_fd, POLLIN, 0};
        if (::poll(&readable, 1, int(qMax<qint64>(1, aMs - elapsed.elapsed()))) != 1)
            continue;
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
    return false;
}

int RawTls::FloodHandshakeMessages(Flood aKind, const std::atomic<bool>& aStop,
                                   std::atomic<bool>& aBlocked)
{
    int sent = 0;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    bool unsent = false;
    while (!aStop) {
        const int made = unsent ? 1
                         : aKind == Flood::KeyUpdates
                             ? SSL_key_update(m_ssl, SSL_KEY_UPDATE_REQUESTED)
                             : SSL_new_session_ticket(m_ssl);
        if (made != 1)
            break;
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1) {
            unsent = false;
            ++sent;
            continue;
        }
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_WRITE)
            break;
        unsent = true;
        pollfd writable{m_fd, POLLOUT, 0};
        if (::poll(&writable, 1, 300) == 0)
            aBlocked = true;
    }
    ERR_clear_error();
    return sent;
}

qint64 RawTls::SendTinyRecords(const std::atomic<bool>& aStop)
{
    // Records are made into memory and sent in large writes, so that making
    // them costs this end far less than taking them costs the other.
    BIO* memory = BIO_new(BIO_s_mem());
    SSL_set0_wbio(m_ssl, memory);
    const char byte = 't';
    qint64 sent = 0;
    while (!aStop) {
        const int KBatch = 20000;
        for (int i = 0; i < KBatch; ++i) {
            if (SSL_write(m_ssl, &byte, 1) != 1)
                return sent;
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        for (long offset = 0; offset < size;) {
            const ssize_t put = ::send(m_fd, data + offset, size_t(size - offset), MSG_NOSIGNAL);
            if (put <= 0)
                return sent;
            offset += put;
        }
        (void)BIO_reset(memory);
        sent += KBatch;
    }
    return sent;
}

bool RawTls::RequestKeyUpdate()
{
    return m_fd >= 0 && SSL_key_update(m_ssl, SSL_KEY_UPDATE_REQUESTED) == 1 &&
           SSL_do_handshake(m_ssl) == 1;
}

bool RawTls::Read(qint64 aSize, QByteArray& aOut)
{
    char buffer[16384];
    while (m_fd >= 0 && aOut.size() < aSize) {
        const int got = SSL_read(m_ssl, buffer, int(qMin<qint64>(sizeof buffer, aSize - aOut.size())));
        if (got <= 0)
            return false;
        aOut.append(buffer, got);
    }
    return m_fd >= 0;
}
