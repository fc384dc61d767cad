/*
 * Makes, stores and compares the administration token. loadOrCreate() narrows an existing file's
 * permissions before it reads it, and falls through to generate() when there is no usable content.
 * aToken is assigned only on the paths that return true, so a caller's value survives a failure.
 */
#include "admintoken.h"

#include <QDebug>
#include <QFile>
#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace {
const int KTokenBytes = 32;
const QFileDevice::Permissions KOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions KGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The token opens the administration interface to whoever reads it.
bool makeOwnerOnly(QFile& aFile)
{
    if (!(aFile.permissions() & KGroupOrOther))
        return true;
    qWarning() << "AdminToken: the token file" << aFile.fileName()
               << "was open to other users, making it readable by its owner only";
    if (aFile.setPermissions(KOwnerOnly))
        return true;
    qWarning() << "AdminToken: cannot restrict the token file" << aFile.fileName() << ":"
               << aFile.errorString();
    return false;
}
} // namespace

QByteArray AdminToken::generate()
{
    QByteArray bytes(KTokenBytes, Qt::Uninitialized);
    // The generator fills whole quint32 words, here 32 / 4 = 8 of them, so KTokenBytes has to stay
    // a multiple of 4.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + KTokenBytes));
    return bytes.toHex();
}

bool AdminToken::loadOrCreate(QString const& aPath, QByteArray& aToken)
{
    QFile file(aPath);
    if (file.exists()) {
        if (!makeOwnerOnly(file))
            return false;
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "AdminToken: cannot read the token file" << aPath << ":"
                     << file.errorString();
            return false;
        }
        // Trimming keeps a line end added by a text editor out of the token, which matches()
        // compares byte for byte.
        QByteArray const stored = file.readAll().trimmed();
        file.close();
        if (!stored.isEmpty()) {
            aToken = stored;
            return true;
        }
    }

    QByteArray const token = generate();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, KOwnerOnly)) {
        qDebug() << "AdminToken: cannot write the token file" << aPath << ":" << file.errorString();
        return false;
    }
    // An empty file that existed before keeps its mode through open().
    file.setPermissions(KOwnerOnly);
    // write() may only fill QFile's buffer, so flush() is needed for a full disk to show up here
    // as a failure.
    if (file.write(token) != token.size() || !file.flush()) {
        qDebug() << "AdminToken: cannot write the token file" << aPath << ":" << file.errorString();
        return false;
    }
    file.close();
    aToken = token;
    return true;
}

bool AdminToken::matches(QByteArray const& aExpected, QByteArray const& aGiven)
{
    // An empty expected token matches nothing, not even an empty given one. CRYPTO_memcmp reads
    // the same number of bytes from both sides, hence the size check first.
    if (aExpected.isEmpty() || aExpected.size() != aGiven.size())
        return false;
    return CRYPTO_memcmp(aExpected.constData(), aGiven.constData(),
                         static_cast<size_t>(aExpected.size())) == 0;
}
