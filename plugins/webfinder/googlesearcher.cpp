#include "googlesearcher.h"

#include "entryname.h"
#include "searchurl.h"

namespace {

const QString KHost = QStringLiteral("www.google.com");

} // namespace

QString GoogleSearcher::serviceName() const
{
    return QStringLiteral("Google");
}

QString GoogleSearcher::filteredString(const QString& aText) const
{
    return EntryName::bounded(aText);
}

bool GoogleSearcher::executeAction(const QString& aText)
{
    return SearchUrl::open(SearchUrl::make(KHost, QStringLiteral("/search"), QStringLiteral("q="), aText), KHost);
}
