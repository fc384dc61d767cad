/*
 * Builds a search address from fixed parts and free text, then checks the finished address again
 * before the desktop gets it. make() reports no error itself: an address that fails strict parsing
 * comes back invalid, and open() refuses it.
 */
#include "searchurl.h"

#include <QDebug>
#include <QDesktopServices>

namespace {

QString cleanText(const QString& aText)
{
    QString text;
    text.reserve(qMin(aText.size(), int(SearchUrl::KMaxTextLength)));
    for (const QChar c : aText) {
        if (c.category() == QChar::Other_Control)
            continue;
        text.append(c);
        // Counts UTF-16 units before encoding, so the cut cannot split a percent escape.
        if (text.size() >= SearchUrl::KMaxTextLength)
            break;
    }
    // Never leave half of a surrogate pair at the cut.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

} // namespace

QUrl SearchUrl::make(const QString& aHost, const QString& aPath,
                     const QString& aQueryPrefix, const QString& aText)
{
    QByteArray query = QUrl::toPercentEncoding(cleanText(aText));
    // "Tom & Jerry" is "Tom%20%26%20Jerry" here and becomes "Tom+%26+Jerry"; a typed "+" is
    // already "%2B".
    query.replace("%20", "+");
    const QByteArray address = "https://" + QUrl::toAce(aHost) + aPath.toLatin1() + '?'
                               + aQueryPrefix.toLatin1() + query;
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

bool SearchUrl::open(const QUrl& aUrl, const QString& aHost)
{
    if (!aUrl.isValid() || aUrl.scheme() != QLatin1String("https") || aUrl.host() != aHost) {
        qDebug() << "SearchUrl: refused to open" << aUrl.toString() << "(not https on" << aHost << ")";
        return false;
    }
    return QDesktopServices::openUrl(aUrl);
}
