#pragma once

#include <QByteArray>
#include <QString>

// Bytes from hex text; spaces group the digits for reading.
QByteArray Hex(const char* aHex);

// A file's whole content, or an empty array when it cannot be opened.
QByteArray ReadAll(const QString& aPath);
