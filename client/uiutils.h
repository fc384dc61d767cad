#pragma once

#include <QString>

// Text helpers shared by the client's views.
class UIUtils
{
public:
    // Longest name or path a view shows: a file name holds 255 bytes and a
    // path some thousands, but a server may send millions of characters.
    static const int KMaxDisplayLength = 1000;
    // Longest text a tool tip shows: every real path whole.
    static const int KMaxToolTipLength = 8192;

    // A byte count in decimal units: "1000 Bytes", "1.0 KB", "5000.0 MB".
    static QString CreateSizeText(quint64 aBytes);

    // aText when it has at most aMaxLength characters; else its beginning and
    // its end around an ellipsis, aMaxLength characters at most, no surrogate
    // pair split.
    static QString DisplayText(const QString& aText, int aMaxLength = KMaxDisplayLength);
};
