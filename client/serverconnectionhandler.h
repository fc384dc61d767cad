#ifndef SERVERCONNECTIONHANDLER_H
#define SERVERCONNECTIONHANDLER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class HTTPConnectionHandler;
class ServerManager;

// The desktop client's one administration link: to the built-in server of
// this process, or to a server program elsewhere. Keeps the link's type and
// state, hands every complete reply body upward and sends request bodies
// down; it knows nothing of their contents. A lost link is reported, never
// retried; only a built-in link that was abandoned for breaking the protocol
// is made again, after a pause.
//
// The built-in link goes to 127.0.0.1 at the port the ServerManager hands
// over, carries its token, and accepts only the administration certificate
// that the manager hands over. A remote link carries the token it is given
// and, when a certificate fingerprint is given, accepts only that
// certificate.
class ServerConnectionHandler : public QObject
{
    Q_OBJECT

public:
    enum KConnectionType
    {
        ENoConnection = 0,
        ELocalConnection = 1,
        ERemoteConnection = 2
    };
    Q_ENUM(KConnectionType)

    enum KConnectionState
    {
        EDisconnectedState = 0,
        EConnectingState = 1,
        EConnectedState = 2
    };
    Q_ENUM(KConnectionState)

    // Why the last link ended without being asked to.
    enum KFailure
    {
        ENoFailure = 0,
        EUnreachable,
        ETlsFailure,
        ECertificateMismatch,
        ETokenRefused,
        // Refused by the server with another HTTP status.
        EServerRefused,
        // The server sent what is not the administration protocol.
        ENotProtocol,
        // The link worked, then broke or was closed by the server.
        ELinkLost
    };
    Q_ENUM(KFailure)

    // aServerManager may be null: then only remote links are made.
    explicit ServerConnectionHandler(ServerManager* aServerManager, QObject* aParent = nullptr);
    // Ends the link without emitting anything.
    ~ServerConnectionHandler() override;

    // Drops the current link; links to the built-in server at once when it
    // runs, otherwise as soon as it has started.
    void connectToLocalServer();
    // Drops the current link and links to aHost:aPort. aToken is sent with
    // every request. aCertificateSha256, when not empty, is the fingerprint
    // the server's certificate must have: 64 hex digits, in either case, with
    // or without ":" or spaces between the bytes.
    void connectToRemoteServer(const QString& aHost, int aPort, const QString& aToken = QString(),
                               const QString& aCertificateSha256 = QString());

    // Sends one request body; while not connected it is dropped with a warning.
    void sendRequest(const QByteArray& aData);

    // Ends the link because its server sent what no well-behaved server
    // sends; nothing more of it is read. Reported like a lost link. A link
    // to the built-in server is made again KRelinkDelayMs later, so that a
    // server that keeps doing so is linked at most once per that time.
    void abandonLink();
    static constexpr int KRelinkDelayMs = 1000;

    bool isConnected() const;
    bool isConnectedToLocalServer() const;
    bool isConnectedToRemoteServer() const;
    KConnectionState connectionState() const;
    KConnectionType connectionType() const;

    // The cause of the last failed or lost link; ENoFailure from the next
    // link attempt or disconnect() on.
    KFailure failure() const;
    // For ECertificateMismatch: the digest of the certificate the server
    // presented instead.
    QByteArray offeredCertificateSha256() const;
    // One short sentence that tells the user the cause; empty without a failure.
    QString failureText() const;
    // What the user can do about it, or what the server sent instead (the
    // digest of the certificate it offered); empty when there is nothing to add.
    QString failureAdvice() const;
    // A digest as hex digits in pairs, "AB:CD:...".
    static QString fingerprintText(const QByteArray& aDigest);

    // The fingerprint text as a digest: empty when the text is empty, and a
    // value no certificate has when the text is not a SHA-256 fingerprint.
    static QByteArray parseCertificateSha256(const QString& aText);

signals:
    void connected();
    void disconnected();
    void connectionStateChanged(ServerConnectionHandler::KConnectionState oldState,
                                ServerConnectionHandler::KConnectionState newState);
    void receivedReply(QByteArray aData);

public slots:
    void newMessagesAvailableFromServer();
    // Links to the built-in server, unless the handler is on a remote link:
    // the built-in server's start never takes over a link the user chose.
    void serverStarted();
    void connectedToServer();
    void disconnectedFromServer();
    // Ends the link; the type stays what it was.
    void disconnect();

protected:
    // What the built-in link connects to and requires. Read from the manager;
    // a test may put another server in its place.
    struct BuiltInServer
    {
        quint16 iPort = 0;
        QByteArray iToken;
        // Empty when the manager has no certificate to hand over.
        QByteArray iCertificateSha256;
    };
    virtual BuiltInServer builtInServer() const;

private:
    void setConnectionType(KConnectionType aType);
    void setConnectionState(KConnectionState aState);
    void linkToBuiltInServer();
    void link(const QString& aHost, quint16 aPort, const QByteArray& aToken,
              const QByteArray& aCertificateSha256);
    void dropLink();
    void relinkToBuiltInServer();
    void noteLinkFailure();

    HTTPConnectionHandler* iConnection;
    QPointer<ServerManager> iServerManager;
    KConnectionType iConnectionType;
    KConnectionState iConnectionState;
    KFailure iFailure;
    QByteArray iOfferedCertificateSha256;
    int iRefusedStatus;
    QString iFailureDetail;
    QString iHost;
    quint16 iPort;
    // Runs from an abandoned built-in link until the next link is made.
    QTimer iRelinkTimer;
};

#endif // SERVERCONNECTIONHANDLER_H
