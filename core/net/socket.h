#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslError>
#include <QSslSocket>
#include <QString>

// The one connection type of the system: TLS from the first byte on both ends.
// A handshake passes when its only certificate errors are a self-signed
// certificate and a host-name mismatch, since every peer makes its own
// certificate at start-up; any other error ends the connection.
class Socket : public QSslSocket
{
    Q_OBJECT
public:
    Socket();

    // Client side: connects and starts the handshake as soon as TCP is up.
    // These hide QAbstractSocket's plain overloads on purpose: QSslSocket's
    // own connectToHostEncrypted goes through the virtual four-argument form.
    void connectToHost(const QString& host, quint16 port, OpenMode mode = ReadWrite);
    void connectToHost(const QHostAddress& address, quint16 port, OpenMode mode = ReadWrite);

    // Server side: starts the handshake on an accepted connection with the
    // listening server's PEM key and certificate.
    void StartEncryption(const QString& privateKey, const QString& localCertificate);

    // Client side, before connecting: the handshake passes only when the peer
    // presents the certificate with this SHA-256 digest, whatever else the
    // policy above would let through. An empty digest matches no certificate.
    void RequirePeerCertificateDigest(const QByteArray& aSha256);

    // Plaintext not yet encrypted plus encrypted bytes not yet on the network:
    // the whole backlog that flow control has to see.
    qint64 bytesToWrite() const override;

signals:
    void ReallyConnected();
    void ActualBytesWritten(qint64 bytes);

private slots:
    void EncryptedSlot();
    void HandleSslError(const QList<QSslError>& errors);
    void EncryptedBytesWrittenSlot(qint64 bytes);

private:
    bool PeerCertificateRefused() const;

    bool m_digestRequired = false;
    QByteArray m_requiredDigest;
};
