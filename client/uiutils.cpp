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

QString UIUtils::DisplayText(const QString& aText, int aMaxLength)
{
    if (aText.size() <= aMaxLength || aMaxLength < 1)
        return aText;
    // The end of a path names the file, so both ends stay.
    const int head = (aMaxLength - 1) / 2;
    QString start = aText.left(head);
    if (!start.isEmpty() && start.back().isHighSurrogate())
        start.chop(1);
    QString end = aText.right(aMaxLength - 1 - head);
    if (!end.isEmpty() && end.front().isLowSurrogate())
        end.remove(0, 1);
    return start + QChar(0x2026) + end;
}
