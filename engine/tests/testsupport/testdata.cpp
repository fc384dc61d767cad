/*
 * Gives tests their bytes, from hex text such as "0a ff" or from disk.
 */
#include "testsupport/testdata.h"

#include <QFile>

QByteArray Hex(const char* aHex)
{
    return QByteArray::fromHex(QByteArray(aHex).replace(' ', ""));
}

QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
