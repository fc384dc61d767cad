#pragma once

#include <QString>

// Text helpers shared by the client's views.
class UIUtils
{
public:
    // A byte count in decimal units: "1000 Bytes", "1.0 KB", "5000.0 MB".
    static QString CreateSizeText(quint64 aBytes);
};
