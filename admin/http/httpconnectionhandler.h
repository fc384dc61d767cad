#ifndef HTTPCONNECTIONHANDLER_H
#define HTTPCONNECTIONHANDLER_H

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include "http/httpframer.h"

class Buffer;
class Socket;

// Carries administration documents over one TLS connection, each as the body
// of one HTTP message, in both directions and pipelined. The server role wraps
// an accepted socket and reads requests; the client role connects by itself
// and reads replies. A request or reply whose header cannot be trusted closes
// the connection (the server answers it with 400 or 413 first).
class HTTPConnectionHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr int KReadChunkSize = 50000;

    // Client role: why the connection ended, as far as this end can tell.
    enum TFailure
    {
        ENoFailure,
        // No TCP connection: nothing listens there, or the address is unknown.
        EUnreachable,
        // TCP came up but TLS did not.
        ETlsFailed,
        // The server presented another certificate than the one required.
        ECertificateMismatch,
        // The server answered with a status other than 200 (see failureStatus()).
        EReplyRefused,
        // A reply's header could not be read.
        EReplyMalformed,
        // The encrypted connection was closed or broke.
        EClosed
    };

    // Server role: takes ownership of a socket whose handshake has finished.
    explicit HTTPConnectionHandler(Socket* aSocket);
    // Client role: connects at once; every request carries
    // "Authorization: Bearer <token>" when a token is given. When a digest is
    // given, only a server presenting the certificate with that SHA-256
    // digest is accepted; any other fails the connection with error().
    HTTPConnectionHandler(const QString& aHost, quint16 aPort,
                          const QByteArray& aBearerToken = QByteArray(),
                          const QByteArray& aPeerCertificateSha256 = QByteArray());
    // Aborts the connection without a TLS shutdown and emits nothing.
    ~HTTPConnectionHandler() override;

    // Returns the body write's result: bytes accepted, -1 on failure.
    qint64 sendRequest(const QByteArray& aBody);
    // True when the socket accepted every body byte.
    bool sendResponse(const QByteArray& aBody);
    // Answers "401 Unauthorized" with an empty body and closes the connection:
    // for a request whose token the server refused.
    void sendUnauthorizedAndClose();
    // Server role: every request must carry this token (see HTTPFramer).
    void requireBearerToken(const QByteArray& aToken);
    // The largest body read (see HTTPFramer); a test server takes longer ones.
    void setMaxBodySize(qint64 aMaxBodySize);

    // Bytes written and not yet taken by the network.
    qint64 bytesToWrite() const;
    // While paused nothing more is read from the socket, so TCP holds the
    // peer back; bodies already framed stay waiting. Resuming reads what has
    // arrived meanwhile.
    void setReadingPaused(bool aPaused);

    // Client role: the first cause of the failure, kept once known.
    TFailure failure() const;
    // The HTTP status of a refused reply; 0 otherwise.
    int failureStatus() const;
    // The socket's own description of the failure; empty when it had none.
    QString failureDetail() const;
    // For ECertificateMismatch: the SHA-256 digest the server presented.
    QByteArray offeredCertificateSha256() const;

    int numberOfMessagesAvailable() const;
    // The oldest complete body, positioned at 0, owned by the caller from now
    // on; null when none waits. In the server role aBearerToken, when given,
    // receives the token that came with that request (empty when none did),
    // so that the server can check it before it parses the body.
    Buffer* takeFirstMessage(QByteArray* aBearerToken = nullptr);

signals:
    void connected();
    void disconnected();
    void error();
    void newMessagesAvailable();
    // Server role: a request's header was read and let through.
    void requestHeaderReceived();
    // The network took written bytes.
    void bytesWritten(qint64 aBytes);

private slots:
    void socketConnectedSlot();
    void socketReadSlot();
    void socketWrittenSlot(qint64 aBytes);
    void socketDisconnectedSlot();
    void socketErrorSlot(QAbstractSocket::SocketError aError);

private:
    void connectSocket();
    void closeConnection(int aStatus);
    void noteFailure(TFailure aFailure, const QString& aDetail = QString());

    Socket* iSocket;
    char iReadChunk[KReadChunkSize];
    HTTPFramer iFramer;
    QByteArray iBearerToken;
    // Set once the connection is being closed: nothing more is read or sent.
    bool iClosing;
    bool iReadingPaused;
    bool iEncrypted;
    TFailure iFailure;
    QString iFailureDetail;
};

#endif // HTTPCONNECTIONHANDLER_H
