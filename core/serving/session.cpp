#include "serving/session.h"

#include "log/transfertrace.h"
#include "net/sockethandler.h"
#include "protocol/dirrequest.h"
#include "protocol/dirresponse.h"
#include "protocol/filecrcrequest.h"
#include "protocol/filecrcresponse.h"
#include "protocol/fileinfo.h"
#include "protocol/fileinforequest.h"
#include "protocol/fileinforesponse.h"
#include "protocol/filepartrequest.h"
#include "protocol/filepartresponse.h"
#include "protocol/loginrequest.h"
#include "protocol/loginresponse.h"
#include "protocol/versionrequest.h"
#include "protocol/versionresponse.h"
#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/sessionsettingsprovider.h"

#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QScopedPointer>

namespace {

const quint16 KVersionMajor = 1;
const quint16 KVersionMinor = 1;

// A file part is one piece of a stream; each of these ends the answer to one
// request.
bool EndsAnAnswer(MessageType aType)
{
    switch (aType) {
    case EDirResponseMessage:
    case EFileInfoResponseMessage:
    case EFileCRCResponseMessage:
    case EVersionResponseMessage:
    case ELoginResponseMessage:
        return true;
    default:
        return false;
    }
}

} // namespace

Session::Session(FileShareManager& aFileShareManager)
    : iFileShareManager(aFileShareManager)
    , iExpectedMessageType(EAnyMessage)
    , iLastReceivedMessageType(EAnyMessage)
    , iServingSide(false)
{
    SetUpTimers();
}

Session::Session(Socket* aSocket, FileShareManager& aFileShareManager)
    : iFileShareManager(aFileShareManager)
    , iExpectedMessageType(EVersionRequestMessage)
    , iLastReceivedMessageType(EAnyMessage)
    , iServingSide(true)
{
    SetUpTimers();
    if (aSocket) {
        iSocketHandler = new SocketHandler(aSocket);
        WireHandler();
        iConnected = true;
    }
}

Session::~Session()
{
    emit Disconnected();
    delete iSocketHandler;
    iSocketHandler = nullptr;
    DeleteAllOutstandingRequests();
}

void Session::SetUpTimers()
{
    iConnectTimer.setSingleShot(true);
    iConnectTimer.setInterval(KDefaultConnectTimeLimitMs);
    connect(&iConnectTimer, &QTimer::timeout, this, &Session::ConnectTimeLimitSlot);
    iIdleTimer.setSingleShot(true);
    iIdleTimer.setInterval(KDefaultIdleTimeLimitMs);
    connect(&iIdleTimer, &QTimer::timeout, this, &Session::IdleTimeLimitSlot);
    // Queued like the signal itself: the backlog is looked at from the event loop.
    connect(this, &Session::ReadyToSendMoreData, this, &Session::ResumeReadingSlot);
}

void Session::SetTimeLimits(int aConnectMs, int aIdleMs)
{
    // A running timer restarts with its new limit.
    iConnectTimer.setInterval(aConnectMs);
    iIdleTimer.setInterval(aIdleMs);
}

void Session::WireHandler()
{
    connect(iSocketHandler, &SocketHandler::newMessagesAvailable, this, &Session::readMessagesSlot);
    // Queued, so that a streaming sender runs after the handler's write
    // notification has returned, never inside it.
    connect(iSocketHandler, &SocketHandler::readyToSendMoreData, this, &Session::ReadyToSendMoreData,
            Qt::QueuedConnection);
    connect(iSocketHandler, &SocketHandler::Disconnected, this, &Session::socketDisconnectedSlot);
    connect(iSocketHandler, &SocketHandler::Error, this, &Session::socketErrorSlot);
    connect(iSocketHandler, &SocketHandler::SpeedChanged, this, &Session::SpeedChangedSlot);
    if (!iServingSide)
        connect(iSocketHandler, &SocketHandler::Connected, this, &Session::socketConnectedSlot);
}

void Session::ConnectToHost(SessionSettingsProvider* aProvider)
{
    if (!aProvider) {
        qDebug() << "Session::ConnectToHost: no settings provider, not connecting";
        return;
    }
    iSessionSettingsProvider = aProvider;
    DropHandler();
    // Requests of the old link would otherwise be matched with the new
    // link's handshake responses; and the new link is not up yet.
    DeleteAllOutstandingRequests();
    iConnected = false;
    iClosing = false;
    iAwaitedAnswers = 0;
    iIdleTimer.stop();
    iSocketHandler = new SocketHandler(aProvider->SessionAddress(), aProvider->SessionPort());
    WireHandler();
    // A peer that takes the connection and then stays silent would hold
    // the session connecting for ever.
    iConnectTimer.start();
}

void Session::DropHandler()
{
    if (!iSocketHandler)
        return;
    // Cut from us now, so that its abort reports nothing more, and deleted
    // from the event loop (this may run inside one of its own signals); its
    // deletion aborts the link.
    SocketHandler* old = iSocketHandler;
    iSocketHandler = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
}

void Session::SendRequest(Request* aRequest)
{
    if (!aRequest)
        return;
    if (!iSocketHandler || !iConnected) {
        qDebug() << "Session::SendRequest: not connected, request dropped";
        delete aRequest;
        return;
    }
    Message* body = aRequest->ToMessage();
    if (!body) {
        qDebug() << "Session::SendRequest: request gave no body, dropped";
        delete aRequest;
        return;
    }
    // Size requests go out two per file of a folder; the data request that
    // follows names the same file, so they are traced only.
    if (aRequest->iType != EFileInfoRequest || transferTrace().isDebugEnabled())
        aRequest->Print();
    // A body that does not fit one frame is refused by the handler and never
    // reaches the peer; queued, it would take the answer meant for the next
    // request. Its asker would wait for ever, so the link is closed instead,
    // from the event loop so that no caller sees the session change under it.
    if (body->Size() < 1 || body->Size() > KMaxMessageBodySize) {
        qDebug() << "Session::SendRequest: a request body of" << body->Size()
                 << "bytes does not fit one frame - dropped, closing the connection";
        delete body;
        delete aRequest;
        CloseFromEventLoop();
        return;
    }
    iSocketHandler->SendMessage(*body);
    // Every request the system sends but a checksum request gets an answer.
    if (!iServingSide && aRequest->iType != EFileCRCRequest && ++iAwaitedAnswers == 1)
        iIdleTimer.start();
    if (iResponseObserver)
        delete aRequest;
    else
        iOutstandingRequests.append(aRequest);
    delete body;
}

void Session::CloseFromEventLoop()
{
    // Only the link that the refused request was meant for: the session may
    // have reconnected by then.
    QPointer<SocketHandler> handler(iSocketHandler);
    QMetaObject::invokeMethod(
        this,
        [this, handler] {
            if (handler && handler == iSocketHandler)
                Disconnect();
        },
        Qt::QueuedConnection);
}

void Session::SendResponse(Response* aResponse)
{
    if (!aResponse)
        return;
    if (iSocketHandler && iConnected) {
        Message* body = aResponse->ToMessage();
        if (body) {
            iSocketHandler->SendMessage(*body);
            delete body;
        }
    }
    delete aResponse;
}

bool Session::SendFrame(QByteArray& aFrame)
{
    return iSocketHandler && iConnected && iSocketHandler->SendFrame(aFrame);
}

void Session::SetResponseObserver(ResponseObserver* aObserver)
{
    iResponseObserver = aObserver;
}

bool Session::IsConnected() const
{
    return iConnected;
}

void Session::Disconnect()
{
    iClosing = true;
    if (iSocketHandler)
        iSocketHandler->Disconnect();
}

int Session::ReceiveSpeed() const
{
    return iSocketHandler ? iSocketHandler->ReceiveSpeed() : 0;
}

int Session::SendSpeed() const
{
    return iSocketHandler ? iSocketHandler->SendSpeed() : 0;
}

void Session::Flush()
{
    if (iSocketHandler)
        iSocketHandler->Flush();
}

qint64 Session::UnsentBytes() const
{
    return iSocketHandler ? iSocketHandler->BytesToWrite() : 0;
}

int Session::UnhandledMessages() const
{
    return iSocketHandler ? iSocketHandler->NrMessagesAvailable() : 0;
}

void Session::SetExpectedMessageType(MessageType aType)
{
    iExpectedMessageType = aType;
}

MessageType Session::ExpectedMessageType() const
{
    return iExpectedMessageType;
}

void Session::SetLastReceivedMessageType(MessageType aType)
{
    iLastReceivedMessageType = aType;
    emit Changed();
}

void Session::SetLastReceivedMessageResource(const QString& aResource)
{
    iLastReceivedMessageResource = aResource;
    emit Changed();
}

QString Session::User() const
{
    return QString();
}

QString Session::Ip() const
{
    return iSocketHandler ? iSocketHandler->PeerAddress() : QString();
}

int Session::LastActionType() const
{
    switch (iLastReceivedMessageType) {
    case EMultipleFilePartRequestMessage:
        return EDownloadAction;
    case EDirRequestMessage:
        return EBrowseAction;
    case ELoginRequestMessage:
        return ELoginAction;
    default:
        return EOtherAction;
    }
}

QString Session::LastActionResource() const
{
    return iLastReceivedMessageResource;
}

int Session::Speed() const
{
    return iSocketHandler ? SendSpeed() : 0;
}

void Session::SpeedChangedSlot()
{
    // Bytes of a frame still arriving count as the peer being alive.
    if (ReceiveSpeed() > 0)
        PeerActivity();
    emit Changed();
}

void Session::VerifyClientVersion(quint16 aMajor, quint16 aMinor)
{
    if (aMajor != KVersionMajor || aMinor != KVersionMinor) {
        qDebug() << "Session: peer speaks version" << aMajor << "." << aMinor << "- closing";
        Disconnect();
    }
}

void Session::CheckIfExpectedMessage(MessageType aType)
{
    if (iExpectedMessageType != EAnyMessage && iExpectedMessageType != aType) {
        qDebug() << "Session: message type" << int(aType) << "while expecting"
                 << int(iExpectedMessageType) << "- closing unanswered";
        Disconnect();
    }
}

void Session::DeleteAllOutstandingRequests()
{
    qDeleteAll(iOutstandingRequests);
    iOutstandingRequests.clear();
}

void Session::ForwardResponse(Response* aResponse)
{
    if (iResponseObserver) {
        iResponseObserver->ReceivedResponse(aResponse);
        return;
    }
    if (!iOutstandingRequests.isEmpty()) {
        Request* request = iOutstandingRequests.takeFirst();
        aResponse->iRequest = request;
        if (request->iObserver) {
            request->iObserver->ReceivedResponse(aResponse);
            return;
        }
    }
    qDebug() << "Session: response without a waiting asker - closing";
    delete aResponse;
    Disconnect();
}

void Session::readMessagesSlot()
{
    SocketHandler* handler = iSocketHandler;
    if (!handler)
        return;
    PeerActivity();
    const int count = handler->NrMessagesAvailable();
    for (int i = 0; i < count; ++i) {
        // A receiver may have reconnected this session meanwhile; the old
        // link's messages are no longer ours to handle.
        if (iSocketHandler != handler)
            return;
        // The rest wait in the handler, in order, until reading resumes.
        if (ReadingPaused()) {
            handler->SetReadingPaused(true);
            return;
        }
        Message* message = handler->TakeMessage(0);
        if (!message)
            return;
        if (iClosing) {
            qDebug() << "Session: closing, message type" << int(message->PeekMessageType()) << "dropped";
        } else if (PreprocessMessage(*message)) {
            ProcessMessage(*message);
        }
        delete message;
    }
}

bool Session::ReadingPaused() const
{
    // A peer that sends requests but never reads the answers would otherwise
    // make the node buffer answers without bound.
    return iReadingHeld || (iServingSide && UnsentBytes() > KMaxUnsentBytes);
}

void Session::SetReadingHeld(bool aHeld)
{
    iReadingHeld = aHeld;
    if (!aHeld)
        ResumeReadingSlot();
}

void Session::ResumeReadingSlot()
{
    if (!iSocketHandler || ReadingPaused())
        return;
    iSocketHandler->SetReadingPaused(false);
    // What was left queued goes first; newer bytes follow from the handler.
    if (iSocketHandler->NrMessagesAvailable() > 0)
        readMessagesSlot();
}

bool Session::PreprocessMessage(Message& aMessage)
{
    const MessageType type = aMessage.PeekMessageType();
    const bool accepted = iExpectedMessageType == EAnyMessage || iExpectedMessageType == type;
    if (!accepted)
        CheckIfExpectedMessage(type);
    SetLastReceivedMessageType(type);
    SetLastReceivedMessageResource(QString());
    return accepted;
}

void Session::ProcessMessage(Message& aMessage)
{
    const MessageType type = aMessage.ReadMessageType();
    if (!iServingSide && EndsAnAnswer(type))
        AnswerArrived();
    switch (type) {
    case EDirResponseMessage:
        ProcessDirResponseMessage(aMessage);
        return;
    case EFilePartResponseMessage:
        ProcessFilePartResponseMessage(aMessage);
        return;
    case EFileInfoResponseMessage:
        ProcessFileInfoResponseMessage(aMessage);
        return;
    case EFileCRCResponseMessage:
        ProcessFileCRCResponseMessage(aMessage);
        return;
    case EVersionResponseMessage:
        ProcessVersionResponseMessage(aMessage);
        return;
    case ELoginResponseMessage:
        ProcessLoginResponseMessage(aMessage);
        return;
    default:
        break;
    }
    // Requests are answered only by the serving side.
    if (!iServingSide)
        return;
    switch (type) {
    case EDirRequestMessage:
        ProcessDirRequestMessage(aMessage);
        break;
    case EPrepareFileRequestMessage:
        ProcessPrepareFileRequestMessage(aMessage);
        break;
    case EFilePartRequestMessage:
        ProcessFilePartRequestMessage(aMessage);
        break;
    case EFileInfoRequestMessage:
        ProcessFileInfoRequestMessage(aMessage);
        break;
    case EFileCRCRequestMessage:
        ProcessFileCRCRequestMessage(aMessage);
        break;
    case EVersionRequestMessage:
        ProcessVersionRequestMessage(aMessage);
        break;
    default:
        break;
    }
}

void Session::socketConnectedSlot()
{
    iConnectTimer.stop();
    iConnected = true;
    SendRequest(new VersionRequest(KVersionMajor, KVersionMinor));
    if (iSessionSettingsProvider) {
        SendRequest(new LoginRequest(iSessionSettingsProvider->SessionUser(),
                                     iSessionSettingsProvider->SessionPassword()));
    }
    // Reported at once: users may send their requests right behind the
    // handshake, which the peer answers in order once it has checked the login.
    emit Connected();
}

void Session::LinkEnded()
{
    iConnected = false;
    iConnectTimer.stop();
    iIdleTimer.stop();
    iAwaitedAnswers = 0;
    DeleteAllOutstandingRequests();
}

void Session::PeerActivity()
{
    if (iAwaitedAnswers > 0)
        iIdleTimer.start();
}

void Session::AnswerArrived()
{
    if (iAwaitedAnswers > 0 && --iAwaitedAnswers == 0)
        iIdleTimer.stop();
}

void Session::ConnectTimeLimitSlot()
{
    FailLink("not connected within the time limit");
}

void Session::IdleTimeLimitSlot()
{
    FailLink("no byte from the peer within the time limit while answers are outstanding");
}

void Session::FailLink(const char* aReason)
{
    qDebug() << "Session:" << aReason << "- the connection fails";
    const bool wasConnected = iConnected;
    DropHandler();
    LinkEnded();
    // As a failed connection reports itself: an error, and a disconnect for a
    // link that had been up.
    QPointer<Session> self(this);
    emit Error();
    if (self && wasConnected)
        emit Disconnected();
}

void Session::socketDisconnectedSlot()
{
    LinkEnded();
    emit Disconnected();
}

void Session::socketErrorSlot()
{
    LinkEnded();
    emit Error();
}

void Session::ProcessDirRequestMessage(Message& aMessage)
{
    DirRequest request(aMessage);
    request.Print();
    SetLastReceivedMessageResource(request.iDir);
    QList<QFileInfo> entries = iFileShareManager.Dir(request.iDir);
    SendResponse(new DirResponse(entries));
}

void Session::ProcessFilePartRequestMessage(Message& aMessage)
{
    FilePartRequest request(aMessage);
    request.Print();
    QScopedPointer<QFile> file(iFileShareManager.GetOpenedSharedFileHandler(request.iFile));
    if (!file) {
        // An empty part would read as the end of the file to the asker.
        qDebug() << "Session: file part of" << request.iFile << "cannot be served - closing";
        Disconnect();
        return;
    }
    // Bounded before anything is allocated: one part must fit one frame.
    const int size = qBound(0, request.iSize, KMaxFilePartDataSize);
    QByteArray data;
    if (request.iOffset < static_cast<quint64>(file->size()) && file->seek(static_cast<qint64>(request.iOffset)))
        data = file->read(size);
    SendResponse(new FilePartResponse(data));
}

void Session::ProcessFileInfoRequestMessage(Message& aMessage)
{
    FileInfoRequest request(aMessage);
    if (transferTrace().isDebugEnabled())
        request.Print();
    QFileInfo local = iFileShareManager.FileInfo(request.iPath);
    ::FileInfo info(local);
    FileInfoResponse* response = new FileInfoResponse(info);
    if (transferTrace().isDebugEnabled())
        response->Print();
    SendResponse(response);
}

void Session::ProcessFileCRCRequestMessage(Message& aMessage)
{
    FileCRCRequest request(aMessage);
    request.Print();
}

void Session::ProcessPrepareFileRequestMessage(Message& aMessage)
{
    aMessage.ReadString();
}

void Session::ProcessVersionRequestMessage(Message& aMessage)
{
    if (iExpectedMessageType != EVersionRequestMessage)
        return;
    VersionRequest request(aMessage);
    request.Print();
    SendResponse(new VersionResponse(KVersionMajor, KVersionMinor));
    VerifyClientVersion(request.iMajor, request.iMinor);
    iExpectedMessageType = ELoginRequestMessage;
}

void Session::ProcessDirResponseMessage(Message& aMessage)
{
    ForwardResponse(new DirResponse(aMessage));
}

void Session::ProcessFilePartResponseMessage(Message& aMessage)
{
    ForwardResponse(new FilePartResponse(aMessage));
}

void Session::ProcessFileInfoResponseMessage(Message& aMessage)
{
    FileInfoResponse* response = new FileInfoResponse(aMessage);
    if (transferTrace().isDebugEnabled())
        response->Print();
    ForwardResponse(response);
}

void Session::ProcessFileCRCResponseMessage(Message& aMessage)
{
    ForwardResponse(new FileCRCResponse(aMessage));
}

void Session::ProcessVersionResponseMessage(Message& aMessage)
{
    VersionResponse response(aMessage);
    response.Print();
    VerifyClientVersion(response.iMajor, response.iMinor);
    if (!iOutstandingRequests.isEmpty())
        delete iOutstandingRequests.takeFirst();
}

void Session::ProcessLoginResponseMessage(Message& aMessage)
{
    LoginResponse response(aMessage);
    response.Print();
    if (!iOutstandingRequests.isEmpty())
        delete iOutstandingRequests.takeFirst();
    if (!iServingSide)
        emit LoginAccepted();
}
