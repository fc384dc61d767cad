#pragma once

#include <QString>

// The part of a browser entry's name that a plugin looks at. A real file name
// holds at most KMaxLength characters; a server may send far longer ones, and
// a plugin's filter runs on the user-interface thread when the menu opens.
class EntryName
{
public:
    static const int KMaxLength = 255;

    // aName up to KMaxLength characters, never ending in half a surrogate pair.
    static QString bounded(const QString& aName);
};
