#include "downloadtexts.h"

#include <iterator>

#include "uiutils.h"

QString calculateETA(qint64 aTotalSize, qint64 aDownloadedSize, quint64 aSpeed)
{
    if (aSpeed == 0)
        return QStringLiteral("N/A");
    // Clamped, so a file that grew past its reported size shows 0s instead of
    // a wrapped, centuries-long estimate.
    const quint64 total = quint64(qMax<qint64>(aTotalSize, 0));
    const quint64 downloaded = quint64(qMax<qint64>(aDownloadedSize, 0));
    const quint64 remaining = total > downloaded ? total - downloaded : 0;

    const quint64 s = remaining / aSpeed;
    const quint64 m = s / 60;
    const quint64 h = m / 60;
    QString text;
    if (h > 23)
        text += QString::number(h / 24) + QStringLiteral("d ");
    if (m > 59)
        text += QString::number(h % 24) + QStringLiteral("h ");
    if (s > 59)
        text += QString::number(m % 60) + QStringLiteral("m ");
    text += QString::number(s % 60) + QStringLiteral("s");
    return text;
}

QString DownloadStatus(int aStatus)
{
    // By the node's status code; 6 is a download the node stopped after an
    // error it does not retry, 7 one the user paused before it completed.
    static const char* const KNames[] = {"Not started", "Preparing", "Downloading",
                                         "Verifying",   "Repairing", "Completed",
                                         "Error",       "Paused"};
    if (aStatus < 0 || aStatus >= int(std::size(KNames)))
        return QString();
    return QString::fromLatin1(KNames[aStatus]);
}

QString DownloadProgressText(quint64 aDownloadedSize, quint64 aTotalSize)
{
    // A total of 0 with bytes on disk is a size not learnt yet (a download
    // restored paused): dividing by 1 would read millions of percent.
    if (aTotalSize == 0 && aDownloadedSize > 0)
        return QString();
    const quint64 total = aTotalSize == 0 ? 1 : aTotalSize;
    // floor(d * 100 / t) split as whole parts and remainder, so a large
    // downloaded size does not overflow the product.
    const quint64 percent = aDownloadedSize / total * 100 + aDownloadedSize % total * 100 / total;
    return QString::number(percent) + QStringLiteral("%");
}

QString DownloadSpeedText(int aSpeed)
{
    return UIUtils::CreateSizeText(quint64(qMax(aSpeed, 0))) + QStringLiteral("/s");
}
