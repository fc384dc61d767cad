#pragma once

#include <QString>
#include <QUrl>

// The web address a search plugin opens, and the opening itself. The text from a
// file name only ever becomes the value of the query: it is percent-encoded, so
// "&", "=", "#" and "+" in a name stay part of the text and add no parameter.
class SearchUrl
{
public:
    // Longest search text, in characters, that goes into an address.
    static const int KMaxTextLength = 200;

    // https://<host><path>?<query prefix><text>, the text with control characters
    // dropped, cut at KMaxTextLength, percent-encoded and its spaces written as "+".
    static QUrl make(const QString& aHost, const QString& aPath,
                     const QString& aQueryPrefix, const QString& aText);

    // Hands the address to the desktop's web browser, but only an https address on
    // aHost; returns whether the desktop accepted it.
    static bool open(const QUrl& aUrl, const QString& aHost);
};
