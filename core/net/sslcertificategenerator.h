#pragma once

#include <QObject>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

// Makes the TLS identity of one listening server: a fresh RSA key and a
// self-signed certificate for it, both as PEM text. Nothing is stored, so
// every server object gets a new identity.
class SslCertificateGenerator : public QObject
{
public:
    explicit SslCertificateGenerator(unsigned short keyBits);
    ~SslCertificateGenerator() override;

    // Replaces any earlier key, request and certificate. Failures are fatal:
    // a server must never run with a partial identity.
    void Generate();

    const QString& PrivateKey() const;
    const QString& LocalCertificate() const;

private:
    void MakeKey();
    void MakeRequest();
    void MakeCertificate();

    unsigned short m_keyBits;
    EVP_PKEY* m_key = nullptr;
    X509_REQ* m_request = nullptr;
    QString m_privateKey;
    QString m_localCertificate;
    QString m_certificateRequest;
};
