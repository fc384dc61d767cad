/*
 * Handles login and multiple-part downloads for one peer and leaves other messages to the base
 * session. A login request counts only while it is the expected type; it holds reading until the
 * authenticator's answer either admits the peer to any message type or closes the link. A download
 * request replaces the upload still running, and the completion signal logs the end and releases
 * the upload. The authenticator has to be set before the login arrives, otherwise the peer is
 * disconnected.
 */
#include "serving/serversession.h"

#include "protocol/loginrequest.h"
#include "protocol/loginresponse.h"
#include "protocol/multiplefilepartrequest.h"
#include "serving/serverlogger.h"
#include "serving/sessionauthenticator.h"
#include "serving/upload.h"

#include <QDebug>
#include <QTextStream>

ServerSession::ServerSession(Socket* aSocket, FileShareManager& aFileShareManager)
    : Session(aSocket, aFileShareManager)
{
}

ServerSession::~ServerSession()
{
    delete iUpload;
    iUpload = nullptr;
}

void ServerSession::SetSessionAuthenticator(SessionAuthenticator* aAuthenticator)
{
    iSessionAuthenticator = aAuthenticator;
}

QString ServerSession::User() const
{
    return iUserName;
}

// The type is only peeked here because the base handler reads it from the message itself; the two
// cases handled here consume it first.
void ServerSession::ProcessMessage(Message& aMessage)
{
    switch (aMessage.PeekMessageType()) {
    case EMultipleFilePartRequestMessage:
        aMessage.ReadMessageType();
        ProcessMultipleFilePartRequestMessage(aMessage);
        break;
    case ELoginRequestMessage:
        aMessage.ReadMessageType();
        ProcessLoginRequestMessage(aMessage);
        break;
    default:
        Session::ProcessMessage(aMessage);
        break;
    }
}

void ServerSession::ProcessLoginRequestMessage(Message& aMessage)
{
    // Only the step after the version exchange logs in; a login request
    // after a successful login changes nothing.
    if (ExpectedMessageType() != ELoginRequestMessage || iLoginPending)
        return;
    LoginRequest request(aMessage);
    request.Print();
    SetLastReceivedMessageResource(request.iUser);
    if (!iSessionAuthenticator) {
        qDebug() << "ServerSession: no authenticator, login of" << request.iUser << "refused";
        Disconnect();
        return;
    }
    // The check runs off the server thread. What the peer sends meanwhile
    // (its first requests follow the login at once) waits until the answer.
    iLoginPending = true;
    SetReadingHeld(true);
    // Copied into the callback, since the request is gone by the time the answer arrives.
    const QString user = request.iUser;
    iSessionAuthenticator->AuthenticateUserLater(
        user, request.iPassword, this, [this, user](bool aAccepted) { LoginChecked(user, aAccepted); });
}

void ServerSession::LoginChecked(const QString& aUser, bool aAccepted)
{
    iLoginPending = false;
    if (aAccepted) {
        iUserName = aUser;
        ServerLogger::Log() << "<" << ServerLogger::Escaped(iUserName) << "> logged in" << Qt::endl;
        SendResponse(new LoginResponse());
        SetExpectedMessageType(EAnyMessage);
        emit Admitted();
    } else {
        qDebug() << "ServerSession: login of" << aUser << "refused - closing";
        ServerLogger::Log() << "<" << ServerLogger::Escaped(aUser) << "> failed to login" << Qt::endl;
        Disconnect();
    }
    // Comes last because it may handle the waiting messages at once: after a success they need the
    // expected type already widened, and after a refusal the closing state set by Disconnect makes
    // them be dropped.
    SetReadingHeld(false);
}

void ServerSession::ProcessMultipleFilePartRequestMessage(Message& aMessage)
{
    MultipleFilePartRequest* request = new MultipleFilePartRequest(aMessage);
    ServerLogger::Log() << "<" << ServerLogger::Escaped(User()) << "> started download of "
                        << ServerLogger::Escaped(request->iFile) << Qt::endl;
    SetLastReceivedMessageResource(request->iFile);
    request->Print();
    // An upload cut short by a new request gets no completed line in the log.
    delete iUpload;
    iUpload = new Upload(*this, request, iFileShareManager);
    // Connected before Start, so that a completion during the first send is not missed.
    connect(iUpload, &Upload::UploadComplete, this, &ServerSession::UploadCompleteSlot, Qt::DirectConnection);
    iUpload->Start();
}

void ServerSession::UploadCompleteSlot()
{
    if (!iUpload)
        return;
    ServerLogger::Log() << "<" << ServerLogger::Escaped(User()) << "> completed download of "
                        << ServerLogger::Escaped(iUpload->file()) << Qt::endl;
    // Emitted from inside the upload's own send step.
    iUpload->deleteLater();
    // Cleared so that neither the next request nor the destructor deletes it again.
    iUpload = nullptr;
}
