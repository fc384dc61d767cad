/*
 * Holds connections open without answering, up to a stage set by the mode. Bare TCP sockets are
 * kept in iHeld, while the other modes go through the server base and get a SilentSession. That
 * session either just watches its socket or, with login, answers version and login requests
 * through a handler.
 */
#include "testsupport/silentpeer.h"

#include "net/socket.h"
#include "net/sockethandler.h"
#include "protocol/loginresponse.h"
#include "protocol/message.h"
#include "protocol/versionresponse.h"

#include <QTcpSocket>

#include <memory>

SilentSession::SilentSession(Socket* aSocket, bool aLogsIn)
{
    if (aLogsIn) {
        // The handler owns the socket and reports its end.
        iHandler = new SocketHandler(aSocket);
        connect(iHandler, &SocketHandler::newMessagesAvailable, this, &SilentSession::ReadSlot);
        connect(iHandler, &SocketHandler::Disconnected, this, &SilentSession::Disconnected);
        connect(iHandler, &SocketHandler::Error, this, &SilentSession::Disconnected);
        return;
    }
    iSocket = aSocket;
    connect(aSocket, &QAbstractSocket::disconnected, this, &SilentSession::Disconnected);
}

// Signals are cut first, so that closing the socket cannot emit Disconnected() from a session
// being destroyed. Exactly one of iHandler and iSocket is set.
SilentSession::~SilentSession()
{
    if (iHandler) {
        disconnect(iHandler, nullptr, this, nullptr);
        delete iHandler;
        return;
    }
    disconnect(iSocket, nullptr, this, nullptr);
    delete iSocket;
}

void SilentSession::ReadSlot()
{
    while (iHandler->NrMessagesAvailable() > 0) {
        const std::unique_ptr<Message> message(iHandler->TakeMessage(0));
        std::unique_ptr<Response> answer;
        switch (message->ReadMessageType()) {
        case EVersionRequestMessage:
            answer = std::make_unique<VersionResponse>(1, 1);
            break;
        case ELoginRequestMessage:
            answer = std::make_unique<LoginResponse>();
            break;
        // Other messages are taken and dropped, leaving answer empty and the link open.
        default:
            break;
        }
        if (answer) {
            const std::unique_ptr<Message> body(answer->ToMessage());
            iHandler->SendMessage(*body);
        }
    }
}

SilentPeer::SilentPeer(TMode aMode) : iMode(aMode)
{
    // Silent for longer than any test waits.
    setAdmissionTimeLimit(3600 * 1000);
}

SilentPeer::~SilentPeer()
{
    qDeleteAll(iHeld);
}

bool SilentPeer::Start()
{
    return startLocal();
}

void SilentPeer::incomingConnection(qintptr aDescriptor)
{
    // Counted in every mode, before any handshake.
    ++iAttempts;
    if (iMode != ETcpOnly) {
        SocketServerBase::incomingConnection(aDescriptor);
        return;
    }
    // Bypassing the base class keeps TLS from starting. The socket has no parent, so the
    // destructor deletes it through iHeld.
    QTcpSocket* socket = new QTcpSocket;
    socket->setSocketDescriptor(aDescriptor);
    iHeld.append(socket);
}

ServerSessionBase* SilentPeer::createSession(Socket* aSocket)
{
    return new SilentSession(aSocket, iMode == EAfterLogin);
}
