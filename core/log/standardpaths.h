#ifndef STANDARDPATHS_H
#define STANDARDPATHS_H

#include <QString>

// Where the node keeps its data: settings, saved downloads and logs all live in
// one directory, chosen once at start-up.
class StandardPaths
{
public:
    enum StandardLocation
    {
        EDataLocation = 0,
        ESettingsLocation = 1,
        ELogLocation = 2
    };

    StandardPaths() = default;
    ~StandardPaths() = default;

    // Must be called before anything reads a path or another thread starts:
    // standardLocation reads the flag without a lock.
    static void enablePortableMode(bool aEnable);

    // The data directory without a trailing "/". Every location is the same
    // directory; the argument only says what the caller means to store.
    static QString standardLocation(StandardLocation aLocation);

    // Creates the data directory (one level, mode 0700) when it is missing.
    // An existing directory keeps its mode: in portable mode it is the
    // working directory, which is not ours to restrict.
    static bool createDataDirectory();

private:
    static bool iPortableMode;
};

#endif // STANDARDPATHS_H
