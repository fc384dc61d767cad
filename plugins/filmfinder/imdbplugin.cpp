#include "imdbplugin.h"

#include <QRegularExpression>

#include "entryname.h"
#include "searchurl.h"

namespace {

const QString KHost = QStringLiteral("www.imdb.com");

// The first capture of the pattern's first match in aText, or aText itself when
// the pattern does not match or captures nothing.
QString filter(const QString& aText, const QString& aPattern, Qt::CaseSensitivity aCs)
{
    const QRegularExpression re(aPattern, aCs == Qt::CaseInsensitive
                                              ? QRegularExpression::CaseInsensitiveOption
                                              : QRegularExpression::NoPatternOption);
    const QRegularExpressionMatch match = re.match(aText);
    if (!match.hasMatch())
        return aText;
    const QString captured = match.captured(1);
    return captured.isEmpty() ? aText : captured;
}

} // namespace

QString Imdbplugin::serviceName() const
{
    return QStringLiteral("Imdb");
}

QString Imdbplugin::filteredString(const QString& aText) const
{
    // The patterns backtrack: their cost grows with the square of the text.
    QString t = EntryName::bounded(aText);
    t.replace(QLatin1Char('_'), QLatin1Char(' '));
    t.replace(QLatin1Char('.'), QLatin1Char(' '));
    t.replace(QLatin1Char('-'), QLatin1Char(' '));

    // Everything before the last word in capitals or digits (a release tag).
    t = filter(t, QStringLiteral("(.*)\\s[A-Z,0-9]+\\s"), Qt::CaseSensitive);

    // Each pattern's leading group keeps the longest beginning before the marker.
    static const char* const KMarkers[] = {
        "(.*)\\s[0-9]{4}", // a year
        "(.*).*dvd.*",
        "(.*).*divx.*",
        "(.*)\\(.*\\)",
        "(.*).*xvid.*",
        "(.*).*rip.*",
        "(.*).*r5.*",
        "(.*)\\[.*\\]",
    };
    for (const char* pattern : KMarkers)
        t = filter(t, QString::fromLatin1(pattern), Qt::CaseInsensitive);

    t = t.trimmed();
    return t.isEmpty() ? QString() : t;
}

bool Imdbplugin::executeAction(const QString& aText)
{
    // The film database's search page takes the title as its "q" parameter.
    return SearchUrl::open(SearchUrl::make(KHost, QStringLiteral("/find"), QStringLiteral("q="), aText), KHost);
}
