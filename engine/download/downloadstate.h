#ifndef CORVANTELIX_DOWNLOADSTATE_H
#define CORVANTELIX_DOWNLOADSTATE_H

#include <QString>

// The saved form of one download: what was asked for, where it goes, and
// whether it was active, paused or complete.
class DownloadState
{
public:
    enum TDownloadState
    {
        EActiveDownloadState = 0,
        EPausedDownloadState = 1,
        ECompletedDownloadState = 2
    };

    DownloadState(const QString& aPath, const QString& aDownloadPath, TDownloadState aState)
        : iPath(aPath)
        , iDownloadPath(aDownloadPath)
        , iState(aState)
    {
    }

    QString Path() const { return iPath; }
    QString DownloadPath() const { return iDownloadPath; }
    TDownloadState State() const { return iState; }

    QString iPath;
    QString iDownloadPath;
    TDownloadState iState;
};

#endif
