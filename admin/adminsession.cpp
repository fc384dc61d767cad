#include "adminsession.h"

#include <QDebug>

#include "admintoken.h"
#include "net/socket.h"
#include "protocol/buffer.h"

AdminSession::AdminSession(ServerController& aServerController, Socket* aSocket,
                           QByteArray const& aAdminToken)
    : ServerSessionBase(nullptr), iSocket(aSocket), iHTTPConnectionHandler(aSocket),
      iXMLRPCHandler(aServerController), iAdminToken(aAdminToken), iRefused(false)
{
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
    int const count = iHTTPConnectionHandler.numberOfMessagesAvailable();
    for (int i = 0; i < count && !iRefused; ++i) {
        QByteArray token;
        Buffer* message = iHTTPConnectionHandler.takeFirstMessage(&token);
        if (!message)
            continue;
        // The token is checked before anything of the body is parsed.
        if (!AdminToken::matches(iAdminToken, token)) {
            delete message;
            refuseUnauthorized();
            return;
        }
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
    if (iRefused)
        return false;
    return iHTTPConnectionHandler.sendResponse(aData);
}

void AdminSession::refuseUnauthorized()
{
    qDebug() << "AdminSession: refused a request from" << iSocket->peerAddress().toString()
             << "without the right administration token, closing";
    iRefused = true;
    iHTTPConnectionHandler.sendUnauthorizedAndClose();
}
