/*
 * Runs TLS on either end of a connection and decides which peer certificates pass. Certificate
 * errors met during the handshake go to HandleSslError, which ignores them or leaves them to end
 * the connection. A completed handshake goes to EncryptedSlot, which announces ReallyConnected
 * once the digest check has passed. Write progress is reported in encrypted bytes.
 */
#include "net/socket.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

Socket::Socket()
{
    connect(this, &QSslSocket::encrypted, this, &Socket::EncryptedSlot);
    connect(this, &QSslSocket::sslErrors, this, &Socket::HandleSslError);
    connect(this, &QSslSocket::encryptedBytesWritten, this, &Socket::EncryptedBytesWrittenSlot);
}

void Socket::connectToHost(const QString& host, quint16 port, OpenMode mode)
{
    connectToHostEncrypted(host, port, mode);
}

void Socket::connectToHost(const QHostAddress& address, quint16 port, OpenMode mode)
{
    connectToHost(address.toString(), port, mode);
}

void Socket::StartEncryption(const QString& privateKey, const QString& localCertificate)
{
    const QSslKey key(privateKey.toLatin1(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        qFatal("Private key not set!");
    const QSslCertificate certificate(localCertificate.toLatin1(), QSsl::Pem);
    if (certificate.isNull())
        qFatal("Local certificate not set!");

    setProtocol(QSsl::AnyProtocol);
    setPrivateKey(key);
    setLocalCertificate(certificate);
    startServerEncryption();
}

void Socket::RequirePeerCertificateDigest(const QByteArray& aSha256)
{
    // Kept apart from the digest itself, so that an empty digest still counts as a requirement
    // instead of switching the check off.
    m_digestRequired = true;
    m_requiredDigest = aSha256;
}

bool Socket::PeerCertificateRefused() const
{
    return m_digestRequired &&
           (m_requiredDigest.isEmpty() ||
            peerCertificate().digest(QCryptographicHash::Sha256) != m_requiredDigest);
}

// A certificate that the system's trust store accepts raises no sslErrors, so
// the required digest is checked here once more before anything is sent.
void Socket::EncryptedSlot()
{
    if (PeerCertificateRefused()) {
        qDebug() << "Socket: the peer's certificate is not the one required, closing";
        // Slots that run during abort() may delete this socket; the guard then becomes null and
        // the emit below is skipped.
        QPointer<Socket> self(this);
        abort();
        if (self)
            emit errorOccurred(QAbstractSocket::SslHandshakeFailedError);
        return;
    }
    emit ReallyConnected();
}

qint64 Socket::bytesToWrite() const
{
    return QSslSocket::bytesToWrite() + encryptedBytesToWrite();
}

void Socket::HandleSslError(const QList<QSslError>& errors)
{
    qDebug() << "Socket::HandleSslError()";
    // A wrong digest ends the matter before the list is read. A matching one still has to pass the
    // loop below.
    if (PeerCertificateRefused()) {
        qDebug()
            << "Error: the peer's certificate is not the one required, refusing the handshake.";
        return;
    }
    bool fatal = false;
    // One fatal error outweighs the tolerated ones: self-signed with a host-name mismatch passes,
    // self-signed and expired does not.
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::NoError:
        case QSslError::SelfSignedCertificate:
        case QSslError::HostNameMismatch:
            break;
        default:
            qDebug() << error.errorString();
            fatal = true;
            break;
        }
    }
    if (fatal) {
        // Not ignoring the errors makes the TLS layer drop the connection and
        // report SslHandshakeFailedError through errorOccurred itself.
        qDebug() << "Error: Fatal SSL error found, refusing the handshake.";
        return;
    }
    ignoreSslErrors();
}

void Socket::EncryptedBytesWrittenSlot(qint64 bytes)
{
    emit ActualBytesWritten(bytes);
}
