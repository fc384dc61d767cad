#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>

#include <deque>
#include <memory>

class HandshakePool;
class ReadinessHub;
struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

// The one connection type of the system: TLS from the first byte on both ends.
// A handshake passes when its only certificate error is a self-signed
// certificate (host names are not checked), since every peer makes its own
// certificate at start-up; any other error ends the connection.
//
// TLS 1.3 runs on OpenSSL directly over a non-blocking descriptor: what the
// owner writes in one event-loop turn is encrypted at its end (or on flush())
// from the owner's own arrays where they are large, small writes share
// records, and records are decrypted from the kernel into one bounded read
// buffer, at most a bounded amount of input per turn. Plaintext waits only
// while the kernel takes no more; it and the encrypted bytes the kernel has
// not taken are what bytesToWrite() counts.
class Socket : public QTcpSocket
{
    Q_OBJECT
public:
    Socket();
    ~Socket() override;

    // Client side: connects and starts the handshake as soon as TCP is up.
    // Nothing is reported before the caller returns to the event loop.
    void connectToHost(const QString& host, quint16 port, OpenMode mode = ReadWrite,
                       NetworkLayerProtocol protocol = AnyIPProtocol) override;
    void connectToHost(const QHostAddress& address, quint16 port, OpenMode mode = ReadWrite);

    // Server side: adopts an accepted connection (non-blocking from then on).
    // The descriptor is the socket's from this call on, also when adopting it
    // fails (a peer that reset before it was adopted): it is closed then...
    bool setSocketDescriptor(qintptr socketDescriptor, SocketState state = ConnectedState,
                             OpenMode openMode = ReadWrite) override;
    qintptr socketDescriptor() const override;
    // ...and starts the handshake with the listening server's PEM key and
    // certificate. With a pool, the handshake's steps run on it and only
    // their results come back to this socket's thread.
    void StartEncryption(const QString& privateKey, const QString& localCertificate,
                         HandshakePool* pool = nullptr);

    // Client side, before connecting: the handshake passes only when the peer
    // presents the certificate with this SHA-256 digest, whatever else the
    // policy above would let through. An empty digest matches no certificate.
    void RequirePeerCertificateDigest(const QByteArray& aSha256);
    // After a handshake refused for that reason: the SHA-256 digest of the
    // certificate the peer presented instead (empty when it presented none,
    // or when the handshake was not refused for its certificate's digest).
    QByteArray MismatchedPeerCertificateDigest() const;

    bool isEncrypted() const;
    QSslSocket::SslMode mode() const;

    using QIODevice::write;
    // Shares a large array with the queue instead of copying it when the
    // kernel cannot take it at once.
    qint64 write(const QByteArray& data);

    // Plaintext not yet encrypted plus encrypted bytes the kernel has not
    // taken yet.
    qint64 bytesToWrite() const override;
    qint64 bytesAvailable() const override;
    // At most this many decrypted bytes wait for the reader (0: the default
    // bound); beyond it nothing more is read and TCP holds the peer back.
    void setReadBufferSize(qint64 size) override;

    // Sends what is waiting, then closes with a TLS close notification.
    void disconnectFromHost() override;
    void close() override;
    // Closes at once; what is waiting is dropped.
    void abort();
    // Hands waiting plaintext to the kernel now; true if any went.
    bool flush();

    // Handshake messages a peer sends after the handshake (key updates,
    // tickets) in the current minute; each costs work and yields no data.
    struct HandshakeMessageCount {
        // The peers of this system send none; a few per minute are let
        // through, a flood closes the connection.
        static constexpr int KMaxPerMinute = 64;
        qint64 minuteStart = -1;
        int count = 0;
        // Notes one message at aNowMs of a steady clock; false once more than
        // KMaxPerMinute came within a minute.
        bool Note(qint64 aNowMs);
    };

    // Called by OpenSSL for each TLS message; counts the peer's handshake
    // messages after the handshake.
    static void MessageCallback(int writing, int version, int contentType, const void* data,
                                size_t length, ssl_st* ssl, void* arg);
    // Called by OpenSSL for the client's check of the server's certificate.
    static int VerifyPeerCallback(x509_store_ctx_st* store, void* arg);
    // The certificate policy: a verification that failed is refused whatever
    // its errors; one that passed is refused for any error but a self-signed
    // certificate.
    static bool PeerCertificatePasses(int verifyResult, const QList<int>& errors);

signals:
    void encrypted();
    void ReallyConnected();
    void ActualBytesWritten(qint64 bytes);
    // A handshake step went on and waits for the peer or the network again.
    void HandshakeAdvanced();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    enum class Phase { Idle, LookingUp, Connecting, Plain, Handshaking, Encrypted, Closed };
    // What a TLS operation needs before it can go on; the notifiers are armed
    // from these alone, so that no descriptor is watched for an event that
    // nothing waits for.
    enum class Wait { Nothing, Readable, Writable };
    struct HandshakeStep;

    static Wait WaitFor(int sslError);

    static ssl_ctx_st* ClientContext();
    void SetState(SocketState state);
    void StartConnecting(const QString& host);
    void HostFound(const QHostInfo& info);
    void TryNextAddress();
    void TcpConnected();
    // Watches the descriptor for readiness; false when it cannot be.
    bool CreateNotifiers();
    static void Ready(void* socket, bool readable, bool writable);
    bool CreateSsl(ssl_ctx_st* context, bool client);
    void Handshake();
    // One step of the handshake, on any thread: OpenSSL's result and, when
    // the handshake failed, what went wrong.
    static int HandshakeOnce(ssl_st* ssl, QString& failure);
    void RunHandshakeStep();
    void HandshakeStepDone(const std::shared_ptr<HandshakeStep>& step, int sslError,
                           const QString& text);
    void HandshakeStepped(int sslError, const QString& text);
    // Whether encrypting may go on: no encrypted bytes wait for the kernel,
    // and neither a write nor a read has left TLS waiting for the descriptor.
    bool CanWrite() const;
    // Encrypted bytes that the kernel did not take yet.
    qint64 UnsentEncrypted() const;
    // Offers them to the kernel again; false after a fatal error (reported
    // from the event loop).
    bool SendUnsentEncrypted();
    void OnReadable();
    void OnWritable();
    // Decrypts into the read buffer; returns the bytes added.
    qint64 Fill();
    void ReadAndNotify();
    void ScheduleFill();
    qint64 WriteBytes(const char* data, qint64 size, const QByteArray* shared);
    void Queue(const char* data, qint64 size, const QByteArray* shared);
    // Encrypts from the caller's bytes; returns how many the kernel took, or
    // -1 after a fatal error.
    qint64 WriteDirect(const char* data, qint64 size);
    bool DrainPending();
    void ScheduleAfterWrite();
    void AfterWrite();
    void EmitWritten();
    void UpdateNotifiers();
    void Fail(SocketError error, const QString& text);
    void FailLater(SocketError error, const QString& text);
    bool CloseWithError(SocketError error, const QString& text);
    void ReportFailure(SocketError error, bool wasConnected);
    // Stops watching the descriptor; it and the TLS state given are freed
    // off this thread.
    void ReleaseDescriptor(ssl_st* ssl = nullptr);
    void NoteConnectError(int error);
    void TakeLocalAddress();
    void ResumeReading();
    void FinishDisconnect();
    void CloseNow(bool sendCloseNotify);
    int VerifyPeer(x509_store_ctx_st* store);

    Phase m_phase = Phase::Idle;
    QSslSocket::SslMode m_mode = QSslSocket::UnencryptedMode;
    int m_fd = -1;
    ssl_st* m_ssl = nullptr;
    // The thread's readiness hub while the descriptor is watched.
    ReadinessHub* m_hub = nullptr;
    quint64 m_watch = 0;
    bool m_wantReadable = false;
    bool m_wantWritable = false;
    Wait m_handshakeWait = Wait::Nothing;
    // Reading waits for data, or for the descriptor to take a write that
    // TLS must make first; the latter cannot happen once the channel keeps
    // what the kernel does not take, but the table stays whole.
    Wait m_readWait = Wait::Readable;
    // Set while waiting plaintext could not be encrypted and sent.
    Wait m_writeWait = Wait::Nothing;
    HandshakePool* m_handshakePool = nullptr;
    // The handshake step running on the pool; it holds the TLS state meanwhile.
    std::shared_ptr<HandshakeStep> m_step;

    int m_lookupId = -1;
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    QString m_lastConnectError;
    SocketError m_lastConnectErrorCode = UnknownSocketError;

    bool m_digestRequired = false;
    QByteArray m_requiredDigest;
    QByteArray m_mismatchedDigest;

    // Decrypted bytes not yet read: [m_readPos, m_readEnd) of m_readBuffer.
    QByteArray m_readBuffer;
    qint64 m_readPos = 0;
    qint64 m_readEnd = 0;
    qint64 m_readLimit;
    bool m_readStalled = false;
    bool m_fillScheduled = false;
    bool m_emittingReadyRead = false;
    bool m_peerClosed = false;
    int m_readError = 0;
    QString m_readErrorText;

    // Plaintext not encrypted yet; the front is offered from where the last
    // record that went ended.
    std::deque<QByteArray> m_pending;
    qint64 m_pendingOffset = 0;
    qint64 m_pendingBytes = 0;
    bool m_backAppendable = false;
    qint64 m_unreported = 0;
    bool m_afterWriteScheduled = false;
    bool m_closing = false;

    HandshakeMessageCount m_handshakeMessages;
    bool m_tooManyHandshakeMessages = false;
};
