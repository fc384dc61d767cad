/*
 * Caps a name's length without splitting a surrogate pair.
 */
#include "entryname.h"

QString EntryName::bounded(const QString& aName)
{
    if (aName.size() <= KMaxLength)
        return aName;
    QString name = aName.left(KMaxLength);
    // A pair straddling the cut leaves 254 units.
    if (name.back().isHighSurrogate())
        name.chop(1);
    return name;
}
