#ifndef SETTINGSFILECHECK_H
#define SETTINGSFILECHECK_H

#include <QString>

// Looks at settings.ini before QSettings reads it. QSettings decodes every
// "@Variant(...)" value of a section as soon as one key of it is read, and
// Qt's stream reader reserves room for the count a list claims before it
// reads a single element: one corrupted count would take the node down.
// Each stored variant is walked first; one that claims more than it holds,
// nests deeper than any value this system writes, or holds a type the
// system never stores is dropped from the file with a warning.
class SettingsFileCheck
{
public:
    // Rewrites the file without its unsafe values, if it holds any; a file
    // that cannot be checked or rewritten is left as it is, with a warning.
    static void DropUnsafeValues(QString const& aPath);
};

#endif // SETTINGSFILECHECK_H
