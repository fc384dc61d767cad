#include "net/sslcertificategenerator.h"

#include <QtTest>

#include <ctime>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

X509* ParseCertificate(const QString& pem)
{
    const QByteArray bytes = pem.toLatin1();
    BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

EVP_PKEY* ParseKey(const QString& pem)
{
    const QByteArray bytes = pem.toLatin1();
    BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

QString Serial(X509* certificate)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    char* hex = BN_bn2hex(bn);
    const QString text = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return text;
}

} // namespace

class TestSslCertificateGenerator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void certificateIsSelfSignedForItsKey();
    void privateKeyIsPlainRsaPem();
    void eachGenerationMakesNewIdentity();

private:
    SslCertificateGenerator m_generator{2048};
    time_t m_generatedAt = 0;
    X509* m_certificate = nullptr;
};

void TestSslCertificateGenerator::initTestCase()
{
    QVERIFY(m_generator.PrivateKey().isEmpty());
    m_generatedAt = time(nullptr);
    m_generator.Generate();
    m_certificate = ParseCertificate(m_generator.LocalCertificate());
    QVERIFY(m_certificate);
}

void TestSslCertificateGenerator::cleanupTestCase()
{
    X509_free(m_certificate);
}

void TestSslCertificateGenerator::certificateIsSelfSignedForItsKey()
{
    QCOMPARE(
        X509_NAME_cmp(X509_get_issuer_name(m_certificate), X509_get_subject_name(m_certificate)),
        0);
    char commonName[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(m_certificate), NID_commonName, commonName,
                              sizeof commonName);
    QCOMPARE(QByteArray(commonName), QByteArray("corvantelix"));
    QCOMPARE(X509_get_version(m_certificate), 0L);
    QCOMPARE(X509_get_signature_nid(m_certificate), NID_sha256WithRSAEncryption);

    EVP_PKEY* key = ParseKey(m_generator.PrivateKey());
    QVERIFY(key);
    QCOMPARE(X509_check_private_key(m_certificate, key), 1);
    QCOMPARE(X509_verify(m_certificate, key), 1);
    QCOMPARE(EVP_PKEY_get_bits(key), 2048);
    BIGNUM* exponent = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(key, "e", &exponent) == 1);
    QCOMPARE(BN_get_word(exponent), 65537UL);
    BN_free(exponent);
    EVP_PKEY_free(key);

    // Validity: starts an hour back for peers with a slow clock, lasts 365 days.
    int days = 0;
    int seconds = 0;
    QVERIFY(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(m_certificate),
                           X509_get0_notAfter(m_certificate)));
    QCOMPARE(qint64(days) * 86400 + seconds, qint64(31536000));
    QVERIFY(X509_cmp_time(X509_get0_notBefore(m_certificate), nullptr) < 0);
    time_t earliest = m_generatedAt - 3600 - 5;
    time_t latest = m_generatedAt - 3600 + 5;
    QVERIFY(X509_cmp_time(X509_get0_notBefore(m_certificate), &earliest) > 0);
    QVERIFY(X509_cmp_time(X509_get0_notBefore(m_certificate), &latest) < 0);

    // 64-bit serial with its top bit set.
    const QString serial = Serial(m_certificate);
    QCOMPARE(serial.size(), 16);
    QVERIFY(serial.at(0).toLatin1() >= '8');
}

void TestSslCertificateGenerator::privateKeyIsPlainRsaPem()
{
    const QString key = m_generator.PrivateKey();
    QVERIFY(key.startsWith(QLatin1String("-----BEGIN RSA PRIVATE KEY-----\n")));
    QVERIFY(!key.contains(QLatin1String("ENCRYPTED")));
    QVERIFY(!key.contains(QLatin1String("Proc-Type")));
    QVERIFY(
        m_generator.LocalCertificate().startsWith(QLatin1String("-----BEGIN CERTIFICATE-----\n")));
}

void TestSslCertificateGenerator::eachGenerationMakesNewIdentity()
{
    SslCertificateGenerator other(2048);
    other.Generate();
    QVERIFY(other.PrivateKey() != m_generator.PrivateKey());
    QVERIFY(other.LocalCertificate() != m_generator.LocalCertificate());
    X509* otherCertificate = ParseCertificate(other.LocalCertificate());
    QVERIFY(otherCertificate);
    QVERIFY(Serial(otherCertificate) != Serial(m_certificate));
    X509_free(otherCertificate);

    // Generating again replaces the identity.
    const QString before = other.PrivateKey();
    other.Generate();
    QVERIFY(other.PrivateKey() != before);
}

QTEST_GUILESS_MAIN(TestSslCertificateGenerator)
#include "tst_sslcertificategenerator.moc"
