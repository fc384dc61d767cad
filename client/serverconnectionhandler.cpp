#include "serverconnectionhandler.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QSslCertificate>

#include "http/httpconnectionhandler.h"
#include "protocol/buffer.h"
#include "servermanager.h"

namespace {
// Not "localhost", which may resolve to ::1 while the built-in server
// listens on IPv4 only.
const char KBuiltInServerHost[] = "127.0.0.1";
} // namespace

ServerConnectionHandler::ServerConnectionHandler(ServerManager* aServerManager, QObject* aParent)
    : QObject(aParent), iConnection(nullptr), iServerManager(aServerManager),
      iConnectionType(ENoConnection), iConnectionState(EDisconnectedState),
      iFailure(ENoFailure), iRefusedStatus(0), iPort(0)
{
    if (aServerManager)
        connect(aServerManager, &ServerManager::started, this,
                &ServerConnectionHandler::serverStarted);
    iRelinkTimer.setSingleShot(true);
    // A coarse timer may fire a little early.
    iRelinkTimer.setTimerType(Qt::PreciseTimer);
    iRelinkTimer.setInterval(KRelinkDelayMs);
    connect(&iRelinkTimer, &QTimer::timeout, this,
            &ServerConnectionHandler::relinkToBuiltInServer);
}

ServerConnectionHandler::~ServerConnectionHandler()
{
    // The link's destructor emits nothing.
    delete iConnection;
}

void ServerConnectionHandler::connectToLocalServer()
{
    disconnect();
    // The user has left any remote server: the built-in one is the target now,
    // also when its start is still to come.
    if (iConnectionType == ERemoteConnection)
        setConnectionType(ELocalConnection);
    // If the server is not running yet, nothing is linked here; serverStarted does it later, which
    // it would refuse under a remote type.
    if (iServerManager && iServerManager->isStarted())
        linkToBuiltInServer();
}

void ServerConnectionHandler::serverStarted()
{
    if (iConnectionType == ERemoteConnection) {
        qDebug() << "ServerConnectionHandler: the built-in server started, the remote link stays";
        return;
    }
    linkToBuiltInServer();
}

void ServerConnectionHandler::connectToRemoteServer(const QString& aHost, int aPort,
                                                    const QString& aToken,
                                                    const QString& aCertificateSha256)
{
    disconnect();
    setConnectionType(ERemoteConnection);
    setConnectionState(EConnectingState);
    link(aHost, quint16(aPort), aToken.trimmed().toUtf8(),
         parseCertificateSha256(aCertificateSha256));
}

void ServerConnectionHandler::linkToBuiltInServer()
{
    setConnectionType(ELocalConnection);
    // When the built-in server starts again, an older link may still be in place. The state leaves
    // connected here, and both paths below drop that link.
    setConnectionState(EConnectingState);
    BuiltInServer const server = builtInServer();
    if (server.iCertificateSha256.isEmpty()) {
        // Without the certificate to require, any process could pose as the
        // built-in server on the loopback port.
        qDebug() << "ServerConnectionHandler: no administration certificate was handed over,"
                    " not linking to the built-in server";
        dropLink();
        setConnectionState(EDisconnectedState);
        return;
    }
    link(QString::fromLatin1(KBuiltInServerHost), server.iPort, server.iToken,
         server.iCertificateSha256);
}

ServerConnectionHandler::BuiltInServer ServerConnectionHandler::builtInServer() const
{
    BuiltInServer server;
    // The digest stays empty here, as it does for a null certificate, and linkToBuiltInServer then
    // makes no link.
    if (!iServerManager)
        return server;
    server.iPort = quint16(iServerManager->adminServerPort());
    server.iToken = iServerManager->adminToken();
    QSslCertificate const certificate = iServerManager->adminCertificate();
    if (!certificate.isNull())
        server.iCertificateSha256 = certificate.digest(QCryptographicHash::Sha256);
    return server;
}

void ServerConnectionHandler::link(const QString& aHost, quint16 aPort, const QByteArray& aToken,
                                   const QByteArray& aCertificateSha256)
{
    dropLink();
    iRelinkTimer.stop();
    iFailure = ENoFailure;
    iHost = aHost;
    iPort = aPort;
    iConnection = new HTTPConnectionHandler(aHost, aPort, aToken, aCertificateSha256);
    // Owned here as well, so that a link whose deletion is still pending goes
    // with this handler.
    iConnection->setParent(this);
    connect(iConnection, &HTTPConnectionHandler::connected, this,
            &ServerConnectionHandler::connectedToServer);
    connect(iConnection, &HTTPConnectionHandler::newMessagesAvailable, this,
            &ServerConnectionHandler::newMessagesAvailableFromServer);
    connect(iConnection, &HTTPConnectionHandler::disconnected, this,
            &ServerConnectionHandler::disconnectedFromServer);
    connect(iConnection, &HTTPConnectionHandler::error, this,
            &ServerConnectionHandler::disconnectedFromServer);
}

// The link may be the sender of the signal being handled, so it is deleted
// from the event loop; cut off from this handler it delivers nothing more.
void ServerConnectionHandler::dropLink()
{
    if (!iConnection)
        return;
    // Qualified because this class's own disconnect() hides the QObject overloads.
    QObject::disconnect(iConnection, nullptr, this, nullptr);
    iConnection->deleteLater();
    iConnection = nullptr;
}

void ServerConnectionHandler::disconnect()
{
    iRelinkTimer.stop();
    iFailure = ENoFailure;
    if (iConnectionType == ELocalConnection || iConnectionType == ERemoteConnection)
        dropLink();
    setConnectionState(EDisconnectedState);
}

void ServerConnectionHandler::abandonLink()
{
    if (!iConnection)
        return;
    iRelinkTimer.stop();
    dropLink();
    // Known before the state changes, for whoever follows the state.
    iFailure = ENotProtocol;
    setConnectionState(EDisconnectedState);
    // The built-in server runs on, and the window offers no way back to it.
    if (iConnectionType == ELocalConnection)
        iRelinkTimer.start();
}

void ServerConnectionHandler::relinkToBuiltInServer()
{
    if (iConnectionType != ELocalConnection || iConnection)
        return;
    // A stopped server is linked to by its next started().
    if (iServerManager && !iServerManager->isStarted())
        return;
    qDebug() << "ServerConnectionHandler: linking to the built-in server again";
    linkToBuiltInServer();
}

void ServerConnectionHandler::connectedToServer()
{
    setConnectionState(EConnectedState);
}

void ServerConnectionHandler::disconnectedFromServer()
{
    noteLinkFailure();
    setConnectionState(EDisconnectedState);
}

// Read from the link before the state changes, so that whoever follows the
// state finds the cause already.
void ServerConnectionHandler::noteLinkFailure()
{
    if (!iConnection || iFailure != ENoFailure)
        return;
    iOfferedCertificateSha256.clear();
    iRefusedStatus = 0;
    iFailureDetail = iConnection->failureDetail();
    switch (iConnection->failure()) {
    case HTTPConnectionHandler::EUnreachable:
        iFailure = EUnreachable;
        break;
    case HTTPConnectionHandler::ETlsFailed:
        iFailure = ETlsFailure;
        break;
    case HTTPConnectionHandler::ECertificateMismatch:
        iFailure = ECertificateMismatch;
        iOfferedCertificateSha256 = iConnection->offeredCertificateSha256();
        break;
    case HTTPConnectionHandler::EReplyRefused:
        iRefusedStatus = iConnection->failureStatus();
        iFailure = iRefusedStatus == 401 ? ETokenRefused : EServerRefused;
        break;
    case HTTPConnectionHandler::EReplyMalformed:
        iFailure = ENotProtocol;
        break;
    case HTTPConnectionHandler::ENoFailure:
    case HTTPConnectionHandler::EClosed:
        iFailure = iConnectionState == EConnectedState ? ELinkLost : ETlsFailure;
        break;
    }
    qDebug() << "ServerConnectionHandler: the link failed:" << iFailure << iFailureDetail;
}

ServerConnectionHandler::KFailure ServerConnectionHandler::failure() const
{
    return iFailure;
}

QByteArray ServerConnectionHandler::offeredCertificateSha256() const
{
    return iFailure == ECertificateMismatch ? iOfferedCertificateSha256 : QByteArray();
}

QString ServerConnectionHandler::fingerprintText(const QByteArray& aDigest)
{
    return QString::fromLatin1(aDigest.toHex(':').toUpper());
}

QString ServerConnectionHandler::failureText() const
{
    switch (iFailure) {
    case ENoFailure:
        break;
    case EUnreachable:
        return tr("No server could be reached at %1:%2 (%3).")
            .arg(iHost)
            .arg(iPort)
            .arg(iFailureDetail.isEmpty() ? tr("no connection") : iFailureDetail);
    case ETlsFailure:
        return tr("The TLS handshake with %1:%2 failed.").arg(iHost).arg(iPort);
    case ECertificateMismatch:
        return tr("The server's certificate does not match the SHA-256 fingerprint given.");
    case ETokenRefused:
        return tr("The server refused the token (401 Unauthorized).");
    case EServerRefused:
        return tr("The server refused the request (HTTP status %1).").arg(iRefusedStatus);
    case ENotProtocol:
        return tr("The server's reply is not the administration protocol, so the link was ended.");
    case ELinkLost:
        return tr("The link to the server was lost.");
    }
    return QString();
}

QString ServerConnectionHandler::failureAdvice() const
{
    switch (iFailure) {
    case ETlsFailure:
        return tr("Something other than a Corvantelix server's administration (port 26000) "
                  "answered there.");
    case ECertificateMismatch:
        return iOfferedCertificateSha256.isEmpty()
                   ? tr("The server offered no certificate.")
                   : tr("The server offered the certificate with the fingerprint %1.")
                         .arg(fingerprintText(iOfferedCertificateSha256));
    case ETokenRefused:
        return tr("The token is the text of the file admin-token in the server's data "
                  "directory.");
    default:
        return QString();
    }
}

void ServerConnectionHandler::newMessagesAvailableFromServer()
{
    if (iConnectionType == ENoConnection || !iConnection)
        return;
    // A receiver may drop the link, or delete this handler, from its slot.
    QPointer<ServerConnectionHandler> self(this);
    int const count = iConnection->numberOfMessagesAvailable();
    // The order of the tests matters: once a receiver has deleted this handler, iConnection itself
    // is gone, so self must be tested first.
    for (int i = 0; i < count && self && iConnection; ++i) {
        Buffer* body = iConnection->takeFirstMessage();
        if (!body)
            break;
        // The bytes are copied and the buffer freed before the signal, so nothing is left to clean
        // up if a receiver deletes this handler.
        QByteArray const data = body->ByteArray();
        delete body;
        emit receivedReply(data);
    }
}

void ServerConnectionHandler::sendRequest(const QByteArray& aData)
{
    // The connecting state counts as unconnected too: a request made then is not queued for later.
    if (iConnectionState != EConnectedState) {
        qWarning() << "ServerConnectionHandler - Trying to send a request while unconnected";
        return;
    }
    if (iConnectionType != ENoConnection && iConnection)
        iConnection->sendRequest(aData);
}

bool ServerConnectionHandler::isConnected() const
{
    return iConnectionState == EConnectedState;
}

bool ServerConnectionHandler::isConnectedToLocalServer() const
{
    return isConnected() && iConnectionType == ELocalConnection;
}

bool ServerConnectionHandler::isConnectedToRemoteServer() const
{
    return isConnected() && iConnectionType == ERemoteConnection;
}

ServerConnectionHandler::KConnectionState ServerConnectionHandler::connectionState() const
{
    return iConnectionState;
}

ServerConnectionHandler::KConnectionType ServerConnectionHandler::connectionType() const
{
    return iConnectionType;
}

QByteArray ServerConnectionHandler::parseCertificateSha256(const QString& aText)
{
    QByteArray hex = aText.toLatin1();
    hex.replace(':', QByteArray()).replace(' ', QByteArray());
    if (hex.isEmpty())
        return QByteArray();
    QByteArray const digest = QByteArray::fromHex(hex);
    // fromHex skips characters that are not hex digits, so the length alone proves nothing. With
    // one "g" among 64 characters the digest still has 32 bytes, but toHex gives back no "g" and
    // the comparison fails. "AB:CD" shrinks to 4 characters and fails on size.
    bool const wellFormed = hex.size() == 64 && digest.toHex() == hex.toLower();
    if (!wellFormed) {
        qDebug() << "ServerConnectionHandler: the certificate fingerprint is not a SHA-256"
                    " fingerprint, no certificate will match it";
        // Not empty, so the link still requires a certificate, and never
        // 32 bytes long, so none matches.
        return QByteArrayLiteral("malformed fingerprint");
    }
    return digest;
}

void ServerConnectionHandler::setConnectionType(KConnectionType aType)
{
    iConnectionType = aType;
}

void ServerConnectionHandler::setConnectionState(KConnectionState aState)
{
    if (aState == iConnectionState)
        return;
    KConnectionState const oldState = iConnectionState;
    // Going from connected to connecting passes through disconnected, so that receivers of
    // disconnected() already see isConnected() return false. They get disconnected() first, then
    // one connectionStateChanged from connected to connecting.
    if (oldState == EConnectedState) {
        iConnectionState = EDisconnectedState;
        emit disconnected();
    }
    iConnectionState = aState;
    if (aState == EConnectedState)
        emit connected();
    // Passes the member, not aState, since a slot run by connected() may have changed the state
    // again.
    emit connectionStateChanged(oldState, iConnectionState);
}
