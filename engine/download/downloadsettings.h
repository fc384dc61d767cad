#ifndef CORVANTELIX_DOWNLOADSETTINGS_H
#define CORVANTELIX_DOWNLOADSETTINGS_H

#include <QString>

// The local folder below which a download writes, fixed when it was made.
class DownloadSettings
{
public:
    virtual QString DownloadPath() = 0;

protected:
    ~DownloadSettings() = default;
};

#endif
