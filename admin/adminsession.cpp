#include "adminsession.h"

#include <QDebug>

#include "net/socket.h"
#include "protocol/buffer.h"

AdminSession::AdminSession(ServerController& aServerController, Socket* aSocket,
                           QByteArray const& aAdminToken)
    : ServerSessionBase(nullptr), iSocket(aSocket), iHTTPConnectionHandler(aSocket),
      iXMLRPCHandler(aServerController)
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
    int const count = iHTTPConnectionHandler.numberOfMessagesAvailable();
    for (int i = 0; i < count; ++i) {
        Buffer* message = iHTTPConnectionHandler.takeFirstMessage();
        if (!message)
            continue;
        processMessage(*message);
        delete message;
    }
}

void AdminSession::processMessage(Buffer& aMessage)
{
    iXMLRPCHandler.postRequest(aMessage.ByteArray());
}

bool AdminSession::sendReply(QByteArray aData)
{
    return iHTTPConnectionHandler.sendResponse(aData);
}
