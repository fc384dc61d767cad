#ifndef CORVANTELIX_DOWNLOADSETTINGS_H
#define CORVANTELIX_DOWNLOADSETTINGS_H

#include <QString>

// The local folder below which a download writes, fixed when it was made.
class DownloadSettings
{
public:
    virtual QString DownloadPath() = 0;
    // Whether a local file lies inside the tree of another listed download,
    // whose files a cancel that deletes must leave alone.
    virtual bool IsKeptByAnotherDownload(const QString& aLocalPath)
    {
        Q_UNUSED(aLocalPath);
        return false;
    }

protected:
    ~DownloadSettings() = default;
};

#endif
