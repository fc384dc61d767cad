#include "xmlrpc/xmlrpcstringcodec.h"

namespace {
// Characters a URL keeps as delimiters; peers expect them unescaped.
const QByteArray KKeptDelimiters = QByteArrayLiteral(":/?#[]@!$&'()*+,;=");
} // namespace

QByteArray XMLRPCStringCodec::encode(const QString& aText)
{
    return aText.toUtf8().toPercentEncoding(KKeptDelimiters);
}

QString XMLRPCStringCodec::decode(const QString& aEncoded)
{
    // Taken as UTF-8 rather than Latin-1 so that characters a peer sends
    // unescaped survive instead of turning into "?".
    return QString::fromUtf8(QByteArray::fromPercentEncoding(aEncoded.toUtf8()));
}
