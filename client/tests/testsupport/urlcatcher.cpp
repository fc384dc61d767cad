#include "testsupport/urlcatcher.h"

#include <QDesktopServices>

namespace {
// Plain http is caught too, to see it if it ever goes out.
const char* const KSchemes[] = {"https", "http"};
} // namespace

UrlCatcher::UrlCatcher()
{
    for (const char* scheme : KSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
}

UrlCatcher::~UrlCatcher()
{
    for (const char* scheme : KSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void UrlCatcher::openUrl(const QUrl& aUrl)
{
    iUrls << aUrl;
}
