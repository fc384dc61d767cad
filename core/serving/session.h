#ifndef CORVANTELIX_SESSION_H
#define CORVANTELIX_SESSION_H

#include "protocol/message.h"
#include "serving/sessionmonitor.h"

#include <QList>
#include <QString>
#include <QTimer>

class FileShareManager;
class Request;
class Response;
class ResponseObserver;
class SessionSettingsProvider;
class Socket;
class SocketHandler;

// One peer connection, on either side. The connecting side (made with
// Session(FileShareManager&)) runs the version and login handshake and hands
// each response to whoever asked; the serving side (ServerSession) answers
// requests, but only in the order version, login, then anything.
class Session : public SessionMonitor
{
    Q_OBJECT

public:
    // Connecting side: a link whose TLS handshake is not done within this
    // fails as a connection error, as does a connected link that has left
    // answers outstanding without a byte from its peer for the idle limit.
    static constexpr int KDefaultConnectTimeLimitMs = 30000;
    static constexpr int KDefaultIdleTimeLimitMs = 120000;
    // Serving side: while more than this waits unsent, no further request
    // is read from the peer (a few frames' worth).
    static constexpr qint64 KMaxUnsentBytes = 4 * (KMaxMessageBodySize + 2);

    explicit Session(FileShareManager& aFileShareManager);
    Session(Socket* aSocket, FileShareManager& aFileShareManager);
    ~Session() override;

    void ConnectToHost(SessionSettingsProvider* aProvider);
    void SendRequest(Request* aRequest);
    void SendResponse(Response* aResponse);
    void SetResponseObserver(ResponseObserver* aObserver);
    // Sends a body built behind two free bytes for the frame's length field
    // (see FilePartResponse::FramedBody), when connected. True when the
    // caller may go on sending at once.
    bool SendFrame(QByteArray& aFrame);
    // Puts what was sent on the network at once (SocketHandler::Flush); for
    // a sender woken by ReadyToSendMoreData, which is never delivered while
    // the socket reports written bytes.
    void Flush();
    bool IsConnected() const;
    void Disconnect();
    int ReceiveSpeed() const;
    int SendSpeed() const;
    // Bytes written to the peer and not yet on the network.
    qint64 UnsentBytes() const;
    // Messages received and not yet handled; they wait while reading is paused.
    int UnhandledMessages() const;
    void SetTimeLimits(int aConnectMs, int aIdleMs);

    void SetExpectedMessageType(MessageType aType);
    MessageType ExpectedMessageType() const;
    void SetLastReceivedMessageType(MessageType aType);
    void SetLastReceivedMessageResource(const QString& aResource);

    QString User() const override;
    QString Ip() const override;
    int LastActionType() const override;
    QString LastActionResource() const override;
    int Speed() const override;

signals:
    // Connecting side: the link is up and the handshake requests are sent;
    // the login has not been answered yet.
    void Connected();
    // Connecting side: the peer accepted the login (it answers nothing to a
    // refused one and closes the link).
    void LoginAccepted();
    void Disconnected();
    void Error();
    void ReadyToSendMoreData();

protected:
    virtual bool PreprocessMessage(Message& aMessage);
    virtual void ProcessMessage(Message& aMessage);

    void VerifyClientVersion(quint16 aMajor, quint16 aMinor);
    void CheckIfExpectedMessage(MessageType aType);
    void ForwardResponse(Response* aResponse);
    void DeleteAllOutstandingRequests();
    // While held, received messages wait in order, unhandled, and nothing
    // more is read from the link.
    void SetReadingHeld(bool aHeld);

    FileShareManager& iFileShareManager;

private slots:
    void readMessagesSlot();
    void socketConnectedSlot();
    void socketDisconnectedSlot();
    void socketErrorSlot();
    void SpeedChangedSlot();
    void ResumeReadingSlot();
    void ConnectTimeLimitSlot();
    void IdleTimeLimitSlot();

private:
    void SetUpTimers();
    bool ReadingPaused() const;
    void PeerActivity();
    void AnswerArrived();
    void FailLink(const char* aReason);
    void DropHandler();
    void WireHandler();
    void LinkEnded();
    void CloseFromEventLoop();

    void ProcessDirRequestMessage(Message& aMessage);
    void ProcessFilePartRequestMessage(Message& aMessage);
    void ProcessFileInfoRequestMessage(Message& aMessage);
    void ProcessFileCRCRequestMessage(Message& aMessage);
    void ProcessPrepareFileRequestMessage(Message& aMessage);
    void ProcessVersionRequestMessage(Message& aMessage);
    void ProcessDirResponseMessage(Message& aMessage);
    void ProcessFilePartResponseMessage(Message& aMessage);
    void ProcessFileInfoResponseMessage(Message& aMessage);
    void ProcessFileCRCResponseMessage(Message& aMessage);
    void ProcessVersionResponseMessage(Message& aMessage);
    void ProcessLoginResponseMessage(Message& aMessage);

    SocketHandler* iSocketHandler = nullptr;
    QList<Request*> iOutstandingRequests;
    bool iConnected = false;
    ResponseObserver* iResponseObserver = nullptr;
    MessageType iExpectedMessageType;
    SessionSettingsProvider* iSessionSettingsProvider = nullptr;
    MessageType iLastReceivedMessageType;
    QString iLastReceivedMessageResource;
    const bool iServingSide;
    // Set once this side has decided to end the link: nothing received
    // afterwards is handled, not even the rest of the same read.
    bool iClosing = false;
    bool iReadingHeld = false;
    QTimer iConnectTimer;
    QTimer iIdleTimer;
    // Requests sent on this link whose answer has not ended yet.
    int iAwaitedAnswers = 0;
};

#endif
