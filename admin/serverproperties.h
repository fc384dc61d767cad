#ifndef SERVERPROPERTIES_H
#define SERVERPROPERTIES_H

#include <QString>

// The node's server settings as the administration protocol exchanges them.
struct ServerProperties
{
    // The peer port (setting PORT); -1 until filled.
    int iPort = -1;
    // The default download folder (setting DEFAULT_DOWNLOAD_PATH).
    QString iDownloadPath;
};

#endif // SERVERPROPERTIES_H
