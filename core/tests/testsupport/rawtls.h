#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

struct ssl_st;
struct ssl_ctx_st;

// One TLS endpoint on OpenSSL alone, over a blocking descriptor with
// time-outs, for what a Socket never does: stop a handshake half way, offer a
// single key-exchange group or protocol version, flood handshake messages
// without reading, send records as fast as they can be made. TLS 1.3 unless
// told otherwise.
class RawTls
{
public:
    // A TCP connection to 127.0.0.1, or -1. A receive buffer size above 0
    // keeps the kernel from taking much that this end does not read.
    static int ConnectTcp(quint16 port, int receiveBuffer = 0);
    // A listener on 127.0.0.1 at a port the system chooses, or -1.
    static int Listen(quint16& port, int receiveBuffer = 0);
    // The next connection on a listener, waiting at most aMs; or -1.
    static int Accept(int listener, int aMs);

    // Takes the descriptor. A server needs the PEM key and certificate; a
    // client offers only the given groups when they are not empty; with a
    // version (TLS1_2_VERSION, ...) only that one is spoken.
    RawTls(int fd, bool server, const QString& keyPem = QString(),
           const QString& certificatePem = QString(), const char* groups = nullptr,
           int version = 0);
    ~RawTls();
    RawTls(const RawTls&) = delete;
    RawTls& operator=(const RawTls&) = delete;

    // The whole handshake, blocking; false when it fails.
    bool Handshake();
    // Client: sends its first flight and returns without waiting for the answer.
    bool SendFirstFlight();
    enum class Flood { KeyUpdates, SessionTickets };
    // Sends handshake messages and never reads, until aStop is set: key
    // updates that ask for an answer, or (server) session tickets. aBlocked
    // becomes true once the kernel has taken nothing for 300 ms. Returns how
    // many were sent.
    int FloodHandshakeMessages(Flood aKind, const std::atomic<bool>& aStop,
                               std::atomic<bool>& aBlocked);
    // Sends records of one byte each, made in batches ahead of sending, until
    // aStop is set or the other end stops taking them. Returns how many went.
    qint64 SendTinyRecords(const std::atomic<bool>& aStop);
    // One key update that asks the other end to update its keys too.
    bool RequestKeyUpdate();
    // Reads until aOut holds aSize bytes; false when the connection fails or
    // nothing comes for 5 s.
    bool Read(qint64 aSize, QByteArray& aOut);
    // Sends application data, blocking; false when it fails.
    bool Write(const QByteArray& aData);
    // Sends the close notification, after which this end writes no records.
    bool CloseNotify();
    // Bytes straight onto TCP, past TLS.
    bool WriteRaw(const QByteArray& aBytes);
    // Reads and drops whatever comes until the other end closes the
    // connection; false when it is still open after aMs.
    bool WaitClosed(int aMs);
    // Closes the descriptor at once (the TLS state stays until destruction).
    void CloseTcp();

private:
    ssl_ctx_st* m_context = nullptr;
    ssl_st* m_ssl = nullptr;
    int m_fd = -1;
};
