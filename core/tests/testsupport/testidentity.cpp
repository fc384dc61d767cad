/*
 * Builds a self-signed certificate with OpenSSL from a PEM key, running each step only while the
 * earlier ones succeeded and releasing everything at a single exit, so that a failure gives an
 * empty string.
 */
#include "testidentity.h"

#include <ctime>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

QString MakeTestCertificate(const QString& privateKeyPem, long notBeforeOffset, long notAfterOffset)
{
    const QByteArray keyBytes = privateKeyPem.toLatin1();
    // The BIO reads from keyBytes without copying it, so the array must outlive it.
    BIO* keyBio = BIO_new_mem_buf(keyBytes.constData(), int(keyBytes.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);

    X509* certificate = X509_new();
    X509_NAME* name = X509_NAME_new();
    const time_t now = time(nullptr);
    // Using one name as issuer and subject and signing with the certificate's own key makes it
    // self-signed. Signing comes last because the signature covers the fields set before it.
    bool ok = key && certificate && name &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("corvantelix"), -1,
                                         -1, 0) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
              X509_set_issuer_name(certificate, name) == 1 &&
              X509_set_subject_name(certificate, name) == 1 &&
              ASN1_TIME_set(X509_getm_notBefore(certificate), now + notBeforeOffset) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(certificate), now + notAfterOffset) != nullptr &&
              X509_set_pubkey(certificate, key) == 1 &&
              X509_sign(certificate, key, EVP_sha256()) > 0;

    QString pem;
    BIO* out = ok ? BIO_new(BIO_s_mem()) : nullptr;
    if (out && PEM_write_bio_X509(out, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        if (length > 0)
            pem = QString::fromLatin1(data, int(length));
    }
    // The text was copied out first, as data points into this BIO. These free functions accept
    // null, so partial failures need no branches.
    BIO_free(out);
    X509_NAME_free(name);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pem;
}
