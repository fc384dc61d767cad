/*
 * Turns plain passwords into stored forms and checks passwords against them. SetPassword derives a
 * hash with a fresh salt and writes both into one text together with the iteration count.
 * IsPasswordEqual picks the check by the prefix of that text and repeats the derivation with the
 * stored values. The stream operators carry the text as it is, without deriving anything.
 */
#include "settings/client.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QRandomGenerator>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
const QLatin1String KSaltedPrefix("pbkdf2-sha256$");
// Each form records its own count, so changing this affects new forms only.
const int KIterations = 100000;
// A stored form asking for more is refused unrun: a corrupted or planted count
// would otherwise hold the login (and the server thread) for hours.
const int KMaxIterations = 10000000;
// Must stay a multiple of four, because the salt is filled in 32-bit words: 16 bytes are 4 words.
const int KSaltSize = 16;
// Checks demand exactly this length, so another value would refuse the forms already stored.
const int KHashSize = 32;

QByteArray Pbkdf2Sha256(QByteArray const& aPassword, QByteArray const& aSalt, int aIterations)
{
    QByteArray hash(KHashSize, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(aPassword.constData(), int(aPassword.size()),
                                     reinterpret_cast<unsigned char const*>(aSalt.constData()),
                                     int(aSalt.size()), aIterations, EVP_sha256(), KHashSize,
                                     reinterpret_cast<unsigned char*>(hash.data()));
    if (ok != 1) {
        qWarning() << "Client: PBKDF2 derivation failed";
        return QByteArray();
    }
    return hash;
}

bool ConstantTimeEqual(QByteArray const& aLeft, QByteArray const& aRight)
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. A failed derivation is empty and so never equals a 32-byte hash.
    return aLeft.size() == aRight.size() &&
           CRYPTO_memcmp(aLeft.constData(), aRight.constData(), size_t(aLeft.size())) == 0;
}

QByteArray DecodeBase64(QString const& aText)
{
    const auto result =
        QByteArray::fromBase64Encoding(aText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return result ? result.decoded : QByteArray();
}
} // namespace

Client::Client() : iId(-1) {}

Client::Client(QString const& aUsername, QString const& aPassword, int aId)
    : iUsername(aUsername), iId(aId)
{
    // Takes the plain password and runs a full derivation on the calling thread; a stored form
    // passed here would be hashed again.
    SetPassword(aPassword);
}

void Client::SetUsername(QString const& aUsername)
{
    iUsername = aUsername;
}

void Client::SetId(int aId)
{
    iId = aId;
}

void Client::SetPassword(QString const& aPassword)
{
    QByteArray salt(KSaltSize, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          KSaltSize / int(sizeof(quint32)));
    const QByteArray hash = Pbkdf2Sha256(aPassword.toUtf8(), salt, KIterations);
    // Without a hash the account gets an empty form, which never matches:
    // better a refused login than a form that anyone could guess.
    if (hash.isEmpty()) {
        iPassword.clear();
        return;
    }
    // Base64 has no '$', so the text splits cleanly: a 14-character prefix, "100000", 24
    // characters of salt and 44 of hash, 90 in all with the two separators.
    iPassword = KSaltedPrefix + QString::number(KIterations) + QLatin1Char('$') +
                QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') +
                QString::fromLatin1(hash.toBase64());
}

bool Client::IsPasswordEqual(QString const& aPassword) const
{
    // Must come before the legacy comparison: a digest that begins with a zero byte gives an empty
    // legacy form, which would equal an empty stored one.
    if (iUsername.isEmpty() || iPassword.isEmpty()) {
        qDebug() << "Client::IsPasswordEqual: refused, account" << iUsername
                 << "has an empty user name or stored password form";
        return false;
    }
    if (!HasLegacyPasswordForm())
        return IsSaltedPasswordEqual(aPassword);
    return ConstantTimeEqual(LegacyPasswordForm(aPassword).toUtf8(), iPassword.toUtf8());
}

bool Client::HasLegacyPasswordForm() const
{
    return !iPassword.isEmpty() && !iPassword.startsWith(KSaltedPrefix);
}

QString Client::LegacyPasswordForm(QString const& aPassword)
{
    const QByteArray digest =
        QCryptographicHash::hash(aPassword.toUtf8(), QCryptographicHash::Sha1);
    // A zero byte at index 5 leaves 5 characters; without one all 20 are kept.
    const qsizetype end = digest.indexOf('\0');
    return QString::fromLatin1(digest.left(end < 0 ? digest.size() : end));
}

bool Client::IsSaltedPasswordEqual(QString const& aPassword) const
{
    const QStringList fields = iPassword.mid(KSaltedPrefix.size()).split(QLatin1Char('$'));
    bool iterationsOk = false;
    const int iterations = fields.size() == 3 ? fields.at(0).toInt(&iterationsOk) : 0;
    const QByteArray salt = fields.size() == 3 ? DecodeBase64(fields.at(1)) : QByteArray();
    const QByteArray stored = fields.size() == 3 ? DecodeBase64(fields.at(2)) : QByteArray();
    // A wrong number of fields, a count that overflows int and broken Base64 all end here, before
    // any derivation runs.
    if (!iterationsOk || iterations < 1 || salt.isEmpty() || stored.size() != KHashSize) {
        qDebug() << "Client::IsPasswordEqual: refused, malformed stored password form for"
                 << iUsername;
        return false;
    }
    // Exactly 10000000 is still run.
    if (iterations > KMaxIterations) {
        qDebug() << "Client::IsPasswordEqual: refused, the stored password form of" << iUsername
                 << "asks for" << iterations << "iterations, more than" << KMaxIterations;
        return false;
    }
    return ConstantTimeEqual(Pbkdf2Sha256(aPassword.toUtf8(), salt, iterations), stored);
}

QDataStream& operator<<(QDataStream& aStream, Client const& aClient)
{
    aStream << aClient.Username() << aClient.Password();
    return aStream;
}

QDataStream& operator>>(QDataStream& aStream, Client& aClient)
{
    QString username;
    QString password;
    aStream >> username >> password;
    // A truncated or corrupt record leaves the account as it was rather than
    // half-filled; the settings store skips the empty account that results.
    if (aStream.status() != QDataStream::Ok) {
        qWarning() << "Client: unreadable account record";
        return aStream;
    }
    // Assigned directly, since SetPassword would treat the stored form as a plain password.
    aClient.iUsername = username;
    aClient.iPassword = password;
    return aStream;
}
