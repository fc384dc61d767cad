#ifndef UIDOWNLOAD_H
#define UIDOWNLOAD_H

#include <QList>
#include <QMetaType>
#include <QString>

// One download of the server.
struct UIDownload
{
    int iId = 0;
    QString iLocalPath;
    QString iRemotePath;
    quint64 iTotalSize = 0;
    quint64 iDownloadedSize = 0;
    // 0 not started, 1 preparing, 2 downloading, 3 verifying, 4 repairing,
    // 5 completed.
    int iStatus = 0;
    // Bytes per second.
    int iSpeed = 0;

    bool operator==(const UIDownload& aOther) const
    {
        return iId == aOther.iId && iLocalPath == aOther.iLocalPath &&
               iRemotePath == aOther.iRemotePath && iTotalSize == aOther.iTotalSize &&
               iDownloadedSize == aOther.iDownloadedSize && iStatus == aOther.iStatus &&
               iSpeed == aOther.iSpeed;
    }
};

Q_DECLARE_METATYPE(UIDownload)

#endif // UIDOWNLOAD_H
