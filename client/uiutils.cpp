#include "uiutils.h"

QString UIUtils::CreateSizeText(quint64 aBytes)
{
    // The thresholds are strict, so 1000 bytes stay "1000 Bytes"; MB is the largest unit.
    if (aBytes > 1000000)
        return QString::number(aBytes / 1000000.0, 'f', 1) + QStringLiteral(" MB");
    if (aBytes > 1000)
        return QString::number(aBytes / 1000.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(aBytes) + QStringLiteral(" Bytes");
}
