#include "http/httpconnectionhandler.h"

#include <QDebug>

#include "net/socket.h"
#include "protocol/buffer.h"

HTTPConnectionHandler::HTTPConnectionHandler(Socket* aSocket)
    : iSocket(aSocket), iFramer(HTTPFramer::EServerRole), iClosing(false), iReadingPaused(false),
      iEncrypted(true), iFailure(ENoFailure)
{
    connectSocket();
}

HTTPConnectionHandler::HTTPConnectionHandler(const QString& aHost, quint16 aPort,
                                             const QByteArray& aBearerToken,
                                             const QByteArray& aPeerCertificateSha256)
    : iSocket(new Socket), iFramer(HTTPFramer::EClientRole), iClosing(false), iReadingPaused(false),
      iEncrypted(false), iFailure(ENoFailure)
{
    if (aBearerToken.isEmpty() || HTTPFramer::isValidBearerToken(aBearerToken))
        iBearerToken = aBearerToken;
    else
        qDebug() << "HTTPConnectionHandler: token with characters a header cannot carry, not sent";
    if (!aPeerCertificateSha256.isEmpty())
        iSocket->RequirePeerCertificateDigest(aPeerCertificateSha256);
    connectSocket();
    iSocket->connectToHost(aHost, aPort, QIODevice::ReadWrite);
}

HTTPConnectionHandler::~HTTPConnectionHandler()
{
    // abort() can emit disconnected() at once, so the slots are detached first; otherwise they
    // would run on an object that is being destroyed.
    disconnect(iSocket, nullptr, this, nullptr);
    iSocket->abort();
    delete iSocket;
}

void HTTPConnectionHandler::connectSocket()
{
    connect(iSocket, &Socket::ReallyConnected, this, &HTTPConnectionHandler::socketConnectedSlot);
    connect(iSocket, &QIODevice::readyRead, this, &HTTPConnectionHandler::socketReadSlot);
    connect(iSocket, &Socket::ActualBytesWritten, this, &HTTPConnectionHandler::socketWrittenSlot);
    connect(iSocket, &QAbstractSocket::disconnected, this,
            &HTTPConnectionHandler::socketDisconnectedSlot);
    connect(iSocket, &QAbstractSocket::errorOccurred, this,
            &HTTPConnectionHandler::socketErrorSlot);
}

qint64 HTTPConnectionHandler::sendRequest(const QByteArray& aBody)
{
    if (iClosing) {
        qDebug() << "HTTPConnectionHandler::sendRequest: connection is closing, request dropped";
        return -1;
    }
    // Both writes are made without returning to the event loop in between, so no other message can
    // slip in between a header and its body.
    iSocket->write(HTTPFramer::requestHeader(aBody.size(), iBearerToken));
    return iSocket->write(aBody);
}

bool HTTPConnectionHandler::sendResponse(const QByteArray& aBody)
{
    if (iClosing) {
        qDebug() << "HTTPConnectionHandler::sendResponse: connection is closing, reply dropped";
        return false;
    }
    iSocket->write(HTTPFramer::responseHeader(aBody.size()));
    return iSocket->write(aBody) == aBody.size();
}

void HTTPConnectionHandler::sendUnauthorizedAndClose()
{
    // Requests pipelined behind the refused one are not served either.
    iFramer.refuse(HTTPFramer::EUnauthorized, "request not authorized");
    closeConnection(HTTPFramer::EUnauthorized);
}

void HTTPConnectionHandler::requireBearerToken(const QByteArray& aToken)
{
    iFramer.requireBearerToken(aToken);
}

qint64 HTTPConnectionHandler::bytesToWrite() const
{
    return iSocket->bytesToWrite();
}

void HTTPConnectionHandler::setReadingPaused(bool aPaused)
{
    if (iReadingPaused == aPaused)
        return;
    iReadingPaused = aPaused;
    // Bytes that arrived while paused raised no new readyRead.
    if (!aPaused)
        QMetaObject::invokeMethod(this, &HTTPConnectionHandler::socketReadSlot,
                                  Qt::QueuedConnection);
}

void HTTPConnectionHandler::setMaxBodySize(qint64 aMaxBodySize)
{
    iFramer.setMaxBodySize(aMaxBodySize);
}

HTTPConnectionHandler::TFailure HTTPConnectionHandler::failure() const
{
    return iFailure;
}

int HTTPConnectionHandler::failureStatus() const
{
    return iFramer.replyStatus();
}

QString HTTPConnectionHandler::failureDetail() const
{
    return iFailureDetail;
}

QByteArray HTTPConnectionHandler::offeredCertificateSha256() const
{
    return iFailure == ECertificateMismatch ? iSocket->MismatchedPeerCertificateDigest()
                                            : QByteArray();
}

void HTTPConnectionHandler::noteFailure(TFailure aFailure, const QString& aDetail)
{
    // The first cause is the one to tell: a refusal is followed by the close.
    if (iFailure != ENoFailure)
        return;
    iFailure = aFailure;
    iFailureDetail = aDetail;
}

int HTTPConnectionHandler::numberOfMessagesAvailable() const
{
    return iFramer.numberOfMessagesAvailable();
}

Buffer* HTTPConnectionHandler::takeFirstMessage(QByteArray* aBearerToken)
{
    return iFramer.takeFirstMessage(aBearerToken);
}

void HTTPConnectionHandler::socketConnectedSlot()
{
    iEncrypted = true;
    emit connected();
}

void HTTPConnectionHandler::socketReadSlot()
{
    int completed = 0;
    const int headers = iFramer.headersAccepted();
    // A refused peer's bytes are still drained, paused or not.
    while ((!iReadingPaused || iClosing) && iSocket->bytesAvailable() > 0) {
        const qint64 read = iSocket->read(iReadChunk, KReadChunkSize);
        if (read < 0) {
            qDebug() << "HTTPConnectionHandler: read failed:" << iSocket->errorString();
            break;
        }
        if (read == 0)
            break;
        // Whatever a refused peer still sends is dropped unread.
        if (iClosing)
            continue;
        completed += iFramer.appendData(iReadChunk, read);
        if (iFramer.refusal() != HTTPFramer::ENotRefused) {
            if (iFramer.role() == HTTPFramer::EClientRole)
                noteFailure(iFramer.replyStatus() != 0 ? EReplyRefused : EReplyMalformed);
            closeConnection(iFramer.refusal());
            return;
        }
    }
    if (iFramer.role() == HTTPFramer::EServerRole && iFramer.headersAccepted() > headers)
        emit requestHeaderReceived();
    // Last, since a receiver may delete this handler from its slot.
    if (completed > 0)
        emit newMessagesAvailable();
}

void HTTPConnectionHandler::socketWrittenSlot(qint64 aBytes)
{
    emit bytesWritten(aBytes);
}

void HTTPConnectionHandler::socketDisconnectedSlot()
{
    noteFailure(iEncrypted ? EClosed : ETlsFailed);
    emit disconnected();
}

void HTTPConnectionHandler::socketErrorSlot(QAbstractSocket::SocketError aError)
{
    qDebug() << "HTTPConnectionHandler: socket error" << aError << iSocket->errorString();
    switch (aError) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnsupportedSocketOperationError:
        noteFailure(iEncrypted ? EClosed : EUnreachable, iSocket->errorString());
        break;
    default:
        if (!iSocket->MismatchedPeerCertificateDigest().isEmpty())
            noteFailure(ECertificateMismatch, iSocket->errorString());
        else
            noteFailure(iEncrypted ? EClosed : ETlsFailed, iSocket->errorString());
        break;
    }
    emit error();
}

// A server tells the client why before it closes; a client has no one to tell.
void HTTPConnectionHandler::closeConnection(int aStatus)
{
    if (iClosing)
        return;
    // Set before the socket is touched, so that a slot run from within these calls cannot start a
    // second close or send a reply after the refusal.
    iClosing = true;
    if (iFramer.role() == HTTPFramer::EServerRole)
        iSocket->write(HTTPFramer::refusalResponse(aStatus));
    else
        qDebug() << "HTTPConnectionHandler: reply refused with" << aStatus << ", closing";
    // Flushes the answer first. The socket may report the disconnection at
    // once and its receiver may delete this handler, so callers touch nothing
    // after this.
    iSocket->disconnectFromHost();
}
