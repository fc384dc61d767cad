#pragma once

#include "protocol/buffer.h"
#include "protocol/message.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class Socket;

// Turns one TLS connection into a stream of peer messages: each body travels
// as one frame behind a 16-bit big-endian length. Received bodies are queued
// until their reader takes them; the owner hears when the connection can take
// more data and gets the send and receive speed once a second.
class SocketHandler : public QObject
{
    Q_OBJECT
public:
    // Most bytes that may wait in the socket for the handler to ask for more;
    // about two 50000-byte upload blocks.
    static constexpr qint64 KMaxPendingBytes = 99999;

    // Adopts a socket whose TLS handshake is already complete (server side).
    explicit SocketHandler(Socket* socket);
    // Opens a TLS connection to the host (client side).
    SocketHandler(const QString& host, int port);
    ~SocketHandler() override;

    // True when the caller may go on sending at once.
    bool SendMessage(Message& message);
    // The same for a body built behind two free bytes for its length field:
    // field and body go to the socket in one write, the body uncopied.
    bool SendFrame(QByteArray& frame);
    int NrMessagesAvailable() const;
    // The caller owns the returned body; null for an index outside the queue.
    Message* TakeMessage(int index);
    void Disconnect();
    int SendSpeed() const;
    int ReceiveSpeed() const;
    QString PeerAddress() const;
    // Bytes written and not yet on the network (Socket::bytesToWrite).
    qint64 BytesToWrite() const;
    // While paused nothing more is read from the socket; bodies already
    // queued stay queued. Resuming reads what has arrived meanwhile.
    void SetReadingPaused(bool aPaused);

signals:
    void newMessagesAvailable();
    void readyToSendMoreData();
    void Connected();
    void Disconnected();
    void Error();
    void SpeedChanged();

private slots:
    void socketConnectedSlot();
    void socketReadSlot();
    void socketWrittenSlot(qint64 bytes);
    void socketErrorSlot(QAbstractSocket::SocketError error);
    void socketDisconnectedSlot();
    void SpeedTimerSlot();

private:
    static constexpr int KMaxBodySize = 65535;

    void SetUp();
    enum class ReadResult { Failed, Partial, Queued };
    // One read from the socket towards the current frame's length field or body.
    ReadResult ReadFrame();
    void CheckFlowControl();

    Socket* m_socket;
    // The length field of the next frame, as far as it has arrived.
    char m_lengthField[2];
    int m_lengthFieldFilled = 0;
    // The body being received, read from the socket straight into the memory
    // that the queued message then owns.
    QByteArray m_body;
    int m_bodyFilled = 0;
    int m_expectedLength = -1;
    QVector<Message*> m_received;
    Buffer m_headerBuffer;
    QTimer m_speedTimer;
    QElapsedTimer m_speedClock;
    int m_bytesSent = 0;
    int m_bytesReceived = 0;
    int m_sendSpeed = 0;
    int m_receiveSpeed = 0;
    bool m_readingPaused = false;
};
