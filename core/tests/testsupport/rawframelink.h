#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QAbstractSocket;
class Socket;

#include <functional>

// One end of a peer connection driven by hand: writes and reads whole frames
// (16-bit length, body) so a test can send what no session would and see
// exactly what comes back. Either a client of its own to 127.0.0.1 or a
// wrapper around an accepted server-side socket.
class RawFrameLink : public QObject
{
    Q_OBJECT
public:
    // A client TLS connection; it accepts the peer's self-signed certificate.
    explicit RawFrameLink(quint16 port);
    // Wraps a socket whose handshake is done; the socket stays the caller's.
    explicit RawFrameLink(Socket *socket);
    ~RawFrameLink() override;

    bool waitEncrypted(int ms = 5000);
    bool waitForFrames(int count, int ms = 5000);
    bool waitClosed(int ms = 5000);

    void send(const QByteArray &body);
    void sendRaw(const QByteArray &bytes);
    // While paused, nothing is read, so the peer's sending backs up.
    void setPaused(bool paused);

    bool isClosed() const { return m_closed; }
    // What this end has written and the kernel has not taken yet, plaintext
    // and encrypted.
    qint64 sendBacklog() const;
    quint16 frameType(int index) const;

    QList<QByteArray> frames;
    // Every plaintext byte received, framing included.
    QByteArray received;

private slots:
    void readSlot();

private:
    void wire();

    QAbstractSocket *m_socket;
    std::function<bool()> m_isEncrypted;
    bool m_ownsSocket;
    bool m_closed = false;
    bool m_paused = false;
    QByteArray m_pending;
};
