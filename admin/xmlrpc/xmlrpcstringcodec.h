#ifndef XMLRPCSTRINGCODEC_H
#define XMLRPCSTRINGCODEC_H

#include <QByteArray>
#include <QString>

// The percent-encoding of string values. Letters, digits, "-._~" and the URL
// delimiters ":/?#[]@!$&'()*+,;=" stay as they are; every other byte of the
// UTF-8 form (space and "%" included) becomes "%" and two upper-case hex digits.
// decode() is the exact inverse of encode(), so every text comes back unchanged.
class XMLRPCStringCodec
{
public:
    XMLRPCStringCodec() = delete;

    static QByteArray encode(const QString& aText);
    static QString decode(const QString& aEncoded);
};

#endif // XMLRPCSTRINGCODEC_H
