/*
 * Builds an RSA key and a self-signed certificate with OpenSSL and keeps both as PEM text.
 * Generate() runs three steps whose order matters: the request is signed with the key from the
 * first step, and the certificate takes its name from the request and its public key and signature
 * from the key. The key and request objects stay owned by the generator between steps, while PEM
 * text passes through a temporary memory BIO. A failed step ends the process through qFatal, so
 * callers get no error to check.
 */
#include "net/sslcertificategenerator.h"

#include <QtGlobal>

#include <ctime>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// Peers whose clock runs a little behind ours must still accept the certificate.
const long KClockSkewSeconds = 3600;
// Counted from the backdated start, so the certificate expires 31536000 - 3600 = 31532400 seconds
// after it is made.
const long KValiditySeconds = 31536000;

// Takes what a PEM writer left in a memory BIO; empty when it wrote nothing.
QString TakeBioText(BIO* bio)
{
    char* data = nullptr;
    // This only lends a pointer into the BIO's own memory, so the text must be copied out before
    // the caller frees the BIO.
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || !data)
        return QString();
    return QString::fromLatin1(data, int(length));
}

} // namespace

SslCertificateGenerator::SslCertificateGenerator(unsigned short keyBits) : m_keyBits(keyBits) {}

SslCertificateGenerator::~SslCertificateGenerator()
{
    // Both free functions accept null, so an object that never ran Generate() can be destroyed
    // too.
    EVP_PKEY_free(m_key);
    X509_REQ_free(m_request);
}

void SslCertificateGenerator::Generate()
{
    if (RAND_status() != 1)
        qFatal("No random data available!");
    MakeKey();
    MakeRequest();
    MakeCertificate();
}

const QString& SslCertificateGenerator::PrivateKey() const
{
    return m_privateKey;
}

const QString& SslCertificateGenerator::LocalCertificate() const
{
    return m_localCertificate;
}

void SslCertificateGenerator::MakeKey()
{
    EVP_PKEY_free(m_key);
    // EVP_PKEY_generate allocates a new key only when the pointer it is given is null; the freed
    // one must not reach it.
    m_key = nullptr;

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* exponent = BN_new();
    // The chain stops at the first failure, so a null context or exponent is never used. The set1
    // call copies the exponent, which is why it is freed here on success as well as on failure.
    const bool made = ctx && exponent && BN_set_word(exponent, RSA_F4) == 1 &&
                      EVP_PKEY_keygen_init(ctx) == 1 &&
                      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, m_keyBits) == 1 &&
                      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1 &&
                      EVP_PKEY_generate(ctx, &m_key) == 1;
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);

    bool valid = false;
    if (made) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
        valid = check && EVP_PKEY_check(check) == 1;
        EVP_PKEY_CTX_free(check);
    }
    if (!valid)
        qFatal("Error creating RSA key!");

    // The traditional "RSA PRIVATE KEY" form, unencrypted: what the accepting
    // socket loads as an RSA key.
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio)
        PEM_write_bio_PrivateKey_traditional(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr);
    // A writer that produced nothing shows up as an empty string, which the check below turns into
    // a fatal error.
    m_privateKey = bio ? TakeBioText(bio) : QString();
    BIO_free(bio);
    if (m_privateKey.isEmpty())
        qFatal("Error reading private key from memory!");
}

void SslCertificateGenerator::MakeRequest()
{
    X509_REQ_free(m_request);
    m_request = X509_REQ_new();
    if (!m_request || X509_REQ_set_version(m_request, 0) != 1)
        qFatal("Error unable to set subject name in certificate request!");

    // Points into the request itself, so adding the entry changes the request directly and nothing
    // has to be freed.
    X509_NAME* subject = X509_REQ_get_subject_name(m_request);
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("corvantelix"), -1, -1,
                                   0) != 1)
        qFatal("Error unable to set subject name in certificate request!");
    // The public key goes in before signing because the signature covers it.
    if (X509_REQ_set_pubkey(m_request, m_key) != 1 ||
        X509_REQ_sign(m_request, m_key, EVP_sha256()) <= 0)
        qFatal("Error signing certificate request!");

    BIO* bio = BIO_new(BIO_s_mem());
    if (bio)
        PEM_write_bio_X509_REQ(bio, m_request);
    m_certificateRequest = bio ? TakeBioText(bio) : QString();
    BIO_free(bio);
    if (m_certificateRequest.isEmpty())
        qFatal("Error reading certificate request from memory!");
}

void SslCertificateGenerator::MakeCertificate()
{
    X509* certificate = X509_new();
    BIGNUM* serial = BN_new();
    // 64 random bits with the top bit set, so every serial has the full width.
    bool ok = certificate && serial &&
              BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
    // The conversion wrote the value into the certificate's own serial field, so the BIGNUM is no
    // longer needed.
    BN_free(serial);

    const time_t notBefore = time(nullptr) - KClockSkewSeconds;
    X509_NAME* name = X509_REQ_get_subject_name(m_request);
    // Issuer and subject get the same name, which makes the certificate self-signed. Signing comes
    // last because it covers all the fields set before it; it returns the signature's length,
    // hence the test for more than 0.
    ok = ok && X509_set_issuer_name(certificate, name) == 1 &&
         X509_set_subject_name(certificate, name) == 1 &&
         ASN1_TIME_set(X509_getm_notBefore(certificate), notBefore) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), notBefore + KValiditySeconds) != nullptr &&
         X509_set_pubkey(certificate, m_key) == 1 &&
         X509_sign(certificate, m_key, EVP_sha256()) > 0;
    if (!ok)
        qFatal("Error creating local certificate!");

    BIO* bio = BIO_new(BIO_s_mem());
    if (bio)
        PEM_write_bio_X509(bio, certificate);
    m_localCertificate = bio ? TakeBioText(bio) : QString();
    BIO_free(bio);
    X509_free(certificate);
    if (m_localCertificate.isEmpty())
        qFatal("Error reading local certificate from memory!");
}
