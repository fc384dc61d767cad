#include "testsupport/rawframelink.h"

#include "net/socket.h"

#include <QSslSocket>
#include <QtEndian>
#include <QtTest>

RawFrameLink::RawFrameLink(quint16 port)
    : m_ownsSocket(true)
{
    auto *socket = new QSslSocket;
    m_socket = socket;
    m_isEncrypted = [socket] { return socket->isEncrypted(); };
    wire();
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
}

RawFrameLink::RawFrameLink(Socket *socket)
    : m_socket(socket)
    , m_isEncrypted([socket] { return socket->isEncrypted(); })
    , m_ownsSocket(false)
{
    wire();
    readSlot();
}

RawFrameLink::~RawFrameLink()
{
    // This comes first because abort can emit disconnected, whose handler would use an object
    // being destroyed.
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_ownsSocket) {
        m_socket->abort();
        delete m_socket;
    }
}

void RawFrameLink::wire()
{
    connect(m_socket, &QIODevice::readyRead, this, &RawFrameLink::readSlot);
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        // The last bytes are taken before m_closed ends a wait, so its caller sees the final
        // frames.
        readSlot();
        m_closed = true;
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            m_closed = true;
    });
}

bool RawFrameLink::waitEncrypted(int ms)
{
    (void)QTest::qWaitFor([this] { return m_isEncrypted() || m_closed; }, ms);
    return m_isEncrypted();
}

bool RawFrameLink::waitForFrames(int count, int ms)
{
    (void)QTest::qWaitFor([this, count] { return frames.size() >= count || m_closed; }, ms);
    return frames.size() >= count;
}

bool RawFrameLink::waitClosed(int ms)
{
    (void)QTest::qWaitFor([this] { return m_closed; }, ms);
    return m_closed;
}

void RawFrameLink::send(const QByteArray &body)
{
    // The length field has 16 bits, so a body may hold at most 65535 bytes; use sendRaw for
    // deliberately broken framing.
    QByteArray frame(2, '\0');
    qToBigEndian<quint16>(quint16(body.size()), frame.data());
    sendRaw(frame + body);
}

void RawFrameLink::sendRaw(const QByteArray &bytes)
{
    m_socket->write(bytes);
}

void RawFrameLink::setPaused(bool paused)
{
    m_paused = paused;
    m_socket->setReadBufferSize(paused ? 4096 : 0);
    if (!paused)
        QMetaObject::invokeMethod(this, &RawFrameLink::readSlot, Qt::QueuedConnection);
}

qint64 RawFrameLink::sendBacklog() const
{
    // QSslSocket counts the plaintext it has not encrypted apart from the
    // records waiting for the kernel.
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        return ssl->bytesToWrite() + ssl->encryptedBytesToWrite();
    return m_socket->bytesToWrite();
}

quint16 RawFrameLink::frameType(int index) const
{
    const QByteArray &body = frames.value(index);
    return body.size() < 2 ? 0xFFFF : qFromBigEndian<quint16>(body.constData());
}

void RawFrameLink::readSlot()
{
    if (m_paused)
        return;
    const QByteArray chunk = m_socket->readAll();
    received += chunk;
    m_pending += chunk;
    // From the bytes 00 03 61 62 63 00 this takes the body "abc" and leaves one byte until more
    // arrive.
    while (m_pending.size() >= 2) {
        const int length = qFromBigEndian<quint16>(m_pending.constData());
        if (m_pending.size() < length + 2)
            break;
        frames.append(m_pending.mid(2, length));
        m_pending.remove(0, length + 2);
    }
}
