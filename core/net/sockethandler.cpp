/*
 * Carries messages over a TLS socket in both directions. Sending checks the body size, writes
 * length and body, and answers whether the backlog leaves room for more; a sender told to wait
 * goes on at readyToSendMoreData, which follows as bytes leave. Receiving loops over ReadFrame,
 * which keeps a half-read length or body in members between calls, and announces the finished
 * messages once per batch. Bytes are counted both ways, and a timer turns the counts into speeds.
 */
#include "net/sockethandler.h"

#include "net/socket.h"

#include <QDebug>

#include <utility>

SocketHandler::SocketHandler(Socket* socket) : m_socket(socket)
{
    SetUp();
}

SocketHandler::SocketHandler(const QString& host, int port) : m_socket(new Socket)
{
    SetUp();
    // Comes after SetUp, so that the slots are in place before the connection can signal anything.
    m_socket->connectToHost(host, quint16(port), QIODevice::ReadWrite);
}

SocketHandler::~SocketHandler()
{
    // The handler owns its socket, an adopted one included. Signals are cut first because abort()
    // can emit disconnected(), which would run slots of an object already being destroyed.
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
    }
    qDeleteAll(m_received);
}

void SocketHandler::SetUp()
{
    m_expectedLength = -1;
    if (m_socket) {
        connect(m_socket, &Socket::ReallyConnected, this, &SocketHandler::socketConnectedSlot);
        connect(m_socket, &QIODevice::readyRead, this, &SocketHandler::socketReadSlot);
        connect(m_socket, &Socket::ActualBytesWritten, this, &SocketHandler::socketWrittenSlot);
        connect(m_socket, &QAbstractSocket::disconnected, this,
                &SocketHandler::socketDisconnectedSlot);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &SocketHandler::socketErrorSlot);
    }
    connect(&m_speedTimer, &QTimer::timeout, this, &SocketHandler::SpeedTimerSlot);
    m_speedTimer.start(1000);
    m_speedClock.start();
}

bool SocketHandler::SendMessage(Message& message)
{
    if (!m_socket) {
        qDebug() << "SocketHandler::SendMessage: no socket, message dropped";
        return false;
    }
    const qint64 size = message.Size();
    // The length field has 16 bits and a zero length is an error to the
    // peer: a body outside 1..65535 would corrupt the stream, so it is
    // refused whole and nothing is written.
    if (size < 1 || size > KMaxBodySize) {
        qDebug() << "SocketHandler::SendMessage: refused a body of" << size
                 << "bytes, frames carry 1 to" << KMaxBodySize;
        return false;
    }

    m_headerBuffer.Reset();
    m_headerBuffer.AppendUInt16(quint16(size));
    if (m_socket->write(m_headerBuffer.ByteArray()) != 2) {
        qDebug() << "SocketHandler::SendMessage: short write of the length field, closing"
                 << m_socket->errorString();
        m_socket->close();
        return false;
    }
    if (m_socket->write(message.ByteArray()) != size) {
        qDebug() << "SocketHandler::SendMessage: short write of the body, closing"
                 << m_socket->errorString();
        // The peer has been promised this many bytes and would take the next frame for the rest of
        // this body, so the stream cannot go on.
        m_socket->close();
        return false;
    }
    // False here does not mean a lost message: it is queued, and the caller should wait for
    // readyToSendMoreData. A refused or failed send returns the same value.
    return m_socket->bytesToWrite() <= KMaxPendingBytes;
}

bool SocketHandler::SendFrame(QByteArray& frame)
{
    if (!m_socket) {
        qDebug() << "SocketHandler::SendFrame: no socket, message dropped";
        return false;
    }
    // The first two bytes are the room for the length field, so an array of two bytes or fewer
    // holds no body and is refused.
    const qint64 size = frame.size() - 2;
    if (size < 1 || size > KMaxBodySize) {
        qDebug() << "SocketHandler::SendFrame: refused a body of" << size
                 << "bytes, frames carry 1 to" << KMaxBodySize;
        return false;
    }
    // High byte first: a body of 300 bytes gives 300 >> 8 = 1 and 300 & 0xff = 44.
    frame[0] = char(size >> 8);
    frame[1] = char(size & 0xff);
    // Handed over whole, the array is shared with the socket's buffer
    // rather than copied into it.
    if (m_socket->write(frame) != frame.size()) {
        qDebug() << "SocketHandler::SendFrame: short write, closing" << m_socket->errorString();
        m_socket->close();
        return false;
    }
    return m_socket->bytesToWrite() <= KMaxPendingBytes;
}

int SocketHandler::NrMessagesAvailable() const
{
    return m_received.size();
}

Message* SocketHandler::TakeMessage(int index)
{
    if (index < 0 || index >= m_received.size())
        return nullptr;
    // Later messages move down one place, so a reader that empties the queue in order keeps asking
    // for index 0.
    return m_received.takeAt(index);
}

void SocketHandler::Disconnect()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

int SocketHandler::SendSpeed() const
{
    return m_sendSpeed;
}

int SocketHandler::ReceiveSpeed() const
{
    return m_receiveSpeed;
}

QString SocketHandler::PeerAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

qint64 SocketHandler::BytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

// Resuming reads through a queued call, so newMessagesAvailable is not emitted inside the caller's
// own call. Repeating the current state returns early and queues no second read.
void SocketHandler::SetReadingPaused(bool aPaused)
{
    if (m_readingPaused == aPaused)
        return;
    m_readingPaused = aPaused;
    // Bytes that arrived while paused raised no new readyRead.
    if (!aPaused)
        QMetaObject::invokeMethod(this, &SocketHandler::socketReadSlot, Qt::QueuedConnection);
}

void SocketHandler::socketConnectedSlot()
{
    emit Connected();
    CheckFlowControl();
}

void SocketHandler::socketReadSlot()
{
    bool queued = false;
    // Each round reads one length field or one stretch of a body, so small frames that arrived
    // together are all queued before the signal.
    while (m_socket && !m_readingPaused && m_socket->bytesAvailable() > 0) {
        const ReadResult result = ReadFrame();
        if (result == ReadResult::Failed)
            break;
        if (result == ReadResult::Queued)
            queued = true;
    }
    // One signal for all the frames that this notification completed.
    if (queued)
        emit newMessagesAvailable();
}

void SocketHandler::socketWrittenSlot(qint64 bytes)
{
    // These are encrypted bytes, so the send speed includes the TLS overhead, while the receive
    // speed counts decrypted bytes.
    m_bytesSent += int(bytes);
    CheckFlowControl();
}

void SocketHandler::socketErrorSlot(QAbstractSocket::SocketError error)
{
    qDebug() << "SocketHandler: socket error" << error
             << (m_socket ? m_socket->errorString() : QString());
    emit Error();
}

void SocketHandler::socketDisconnectedSlot()
{
    emit Disconnected();
}

void SocketHandler::SpeedTimerSlot()
{
    // Average over the period actually measured, not an assumed second.
    const double seconds = m_speedClock.elapsed() / 1000.0;
    // For example, 150000 bytes over a measured 1.5 seconds give 100000 bytes per second.
    m_sendSpeed = (m_bytesSent != 0 && seconds > 0) ? int(m_bytesSent / seconds) : 0;
    m_receiveSpeed = (m_bytesReceived != 0 && seconds > 0) ? int(m_bytesReceived / seconds) : 0;
    emit SpeedChanged();
    m_bytesSent = 0;
    m_bytesReceived = 0;
    m_speedClock.restart();
}

void SocketHandler::CheckFlowControl()
{
    // Emitted on every write report while the backlog is at or below the limit, so a listener must
    // expect it even when it has nothing to send.
    if (m_socket && m_socket->bytesToWrite() <= KMaxPendingBytes)
        emit readyToSendMoreData();
}

SocketHandler::ReadResult SocketHandler::ReadFrame()
{
    // -1 means that the length field is still being read; any other value is the size of the body
    // under way.
    if (m_expectedLength == -1) {
        // The two bytes may arrive apart: after one byte, the next call reads the missing one into
        // m_lengthField[1].
        const qint64 read = m_socket->read(m_lengthField + m_lengthFieldFilled, 2 - m_lengthFieldFilled);
        if (read <= 0) {
            qDebug() << "SocketHandler: read failed, waiting for more data" << m_socket->errorString();
            return ReadResult::Failed;
        }
        m_bytesReceived += int(read);
        m_lengthFieldFilled += int(read);
        if (m_lengthFieldFilled < 2)
            return ReadResult::Partial;
        m_lengthFieldFilled = 0;
        // Bytes 1 and 44 give 256 + 44 = 300. Without the casts, a byte above 127 would turn
        // negative where char is signed and spoil the result.
        const int length = (quint8(m_lengthField[0]) << 8) | quint8(m_lengthField[1]);
        if (length == 0) {
            // A zero length is never sent by a sound peer: drop the field,
            // ask for a graceful close and go on with what follows.
            qDebug() << "Error: Got a message of zero size!";
            Disconnect();
            return ReadResult::Partial;
        }
        m_expectedLength = length;
        // A fresh array for every body: the previous one now belongs to its message.
        m_body = QByteArray(length, Qt::Uninitialized);
        m_bodyFilled = 0;
        return ReadResult::Partial;
    }

    const qint64 read = m_socket->read(m_body.data() + m_bodyFilled, m_expectedLength - m_bodyFilled);
    if (read <= 0) {
        qDebug() << "SocketHandler: read failed, waiting for more data" << m_socket->errorString();
        return ReadResult::Failed;
    }
    m_bytesReceived += int(read);
    m_bodyFilled += int(read);
    if (m_bodyFilled < m_expectedLength)
        return ReadResult::Partial;

    Message* message = new Message;
    // The exchange leaves m_body empty, so the handler keeps no share in the array it hands on.
    message->SetContent(std::exchange(m_body, QByteArray()));
    m_received.append(message);
    m_bodyFilled = 0;
    m_expectedLength = -1;
    return ReadResult::Queued;
}
