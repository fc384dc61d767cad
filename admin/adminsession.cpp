#include "adminsession.h"

#include <QDebug>

#include "net/socket.h"
#include "protocol/buffer.h"

AdminSession::AdminSession(ServerController& aServerController, Socket* aSocket,
                           QByteArray const& aAdminToken)
    : ServerSessionBase(nullptr), iSocket(aSocket), iHTTPConnectionHandler(aSocket),
      iXMLRPCHandler(aServerController), iResumeScheduled(false)
{
    iHTTPConnectionHandler.requireBearerToken(aAdminToken);
    Init();
}

// Members go in reverse order: the request handler first (dropping what it
// still holds), then the HTTP handler, which aborts and deletes the socket.
AdminSession::~AdminSession() = default;

void AdminSession::Init()
{
    connect(iSocket, &Socket::ReallyConnected, this, &AdminSession::socketConnectedSlot);
    connect(iSocket, &QAbstractSocket::disconnected, this, &AdminSession::socketDisconnectedSlot);
    connect(iSocket, &QAbstractSocket::errorOccurred, this, &AdminSession::socketErrorSlot);
    connect(&iHTTPConnectionHandler, &HTTPConnectionHandler::newMessagesAvailable, this,
            &AdminSession::readMessagesSlot);
    // A client that has sent an authorised header may stay connected.
    connect(&iHTTPConnectionHandler, &HTTPConnectionHandler::requestHeaderReceived, this,
            &ServerSessionBase::Admitted);
    connect(&iXMLRPCHandler, &XMLRPCInterface::reply, this, &AdminSession::sendReply);
    // Either may let held requests go on: replies left for the network, or
    // the request handler answered what it had queued.
    connect(&iHTTPConnectionHandler, &HTTPConnectionHandler::bytesWritten, this,
            &AdminSession::scheduleResume);
    connect(&iXMLRPCHandler, &XMLRPCInterface::reply, this, &AdminSession::scheduleResume);
}

qint64 AdminSession::unsentBytes() const
{
    return iHTTPConnectionHandler.bytesToWrite();
}

int AdminSession::unansweredRequests() const
{
    return iHTTPConnectionHandler.numberOfMessagesAvailable() + iXMLRPCHandler.queuedRequests();
}

void AdminSession::socketConnectedSlot()
{
    // The session is made after the handshake, so this never runs.
}

void AdminSession::socketDisconnectedSlot()
{
    emit Disconnected();
}

void AdminSession::socketErrorSlot(QAbstractSocket::SocketError aError)
{
    qDebug() << "AdminSession: socket error" << aError;
    emit Error();
}

void AdminSession::readMessagesSlot()
{
    // Every body has passed the token check with its header.
    while (iHTTPConnectionHandler.numberOfMessagesAvailable() > 0) {
        // The rest wait in the framing, in order, and nothing more is read
        // until the request handler has caught up.
        if (handingOverPaused()) {
            iHTTPConnectionHandler.setReadingPaused(true);
            return;
        }
        Buffer* message = iHTTPConnectionHandler.takeFirstMessage();
        if (!message)
            return;
        processMessage(*message);
        delete message;
    }
}

bool AdminSession::handingOverPaused() const
{
    return iXMLRPCHandler.queuedRequests() >= KMaxQueuedRequests;
}

void AdminSession::processMessage(Buffer& aMessage)
{
    iXMLRPCHandler.postRequest(aMessage.ByteArray());
}

bool AdminSession::sendReply(QByteArray aData)
{
    bool const written = iHTTPConnectionHandler.sendResponse(aData);
    // A client that never reads would otherwise make the node buffer
    // replies without bound; the calls behind this one wait.
    if (iHTTPConnectionHandler.bytesToWrite() > KMaxUnsentBytes)
        iXMLRPCHandler.setHeld(true);
    return written;
}

// Looked at from the event loop, once for any number of signals, and never
// inside a dispatch: releasing the request handler dispatches at once.
void AdminSession::scheduleResume()
{
    if (iResumeScheduled)
        return;
    iResumeScheduled = true;
    QMetaObject::invokeMethod(this, &AdminSession::resumeSlot, Qt::QueuedConnection);
}

void AdminSession::resumeSlot()
{
    iResumeScheduled = false;
    if (iHTTPConnectionHandler.bytesToWrite() > KMaxUnsentBytes)
        return;
    iXMLRPCHandler.setHeld(false);
    // What waits in the framing goes first; newer bytes follow from the socket.
    readMessagesSlot();
    if (!handingOverPaused())
        iHTTPConnectionHandler.setReadingPaused(false);
}
