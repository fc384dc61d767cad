#include "download/downloaditeminfo.h"

void DownloadItemInfo::SetTotalSize(quint64 aSize)
{
    iTotalSize = aSize;
    emit Changed();
    emit TotalSizeChanged();
}

void DownloadItemInfo::SetDownloadedSize(quint64 aSize)
{
    iDownloadedSize = aSize;
    emit Changed();
    emit DownloadedSizeChanged();
}

void DownloadItemInfo::SetLocalPath(const QString& aPath)
{
    iLocalPath = aPath;
    emit Changed();
    emit LocalPathChanged();
}

void DownloadItemInfo::SetRemotePath(const QString& aPath)
{
    iRemotePath = aPath;
    emit Changed();
    emit RemotePathChanged();
}

void DownloadItemInfo::SetSpeed(quint64 aSpeed)
{
    iSpeed = aSpeed;
    emit Changed();
    emit SpeedChanged();
}

void DownloadItemInfo::SetPhase(TDownloadPhase aPhase)
{
    iPhase = aPhase;
    emit Changed();
    emit PhaseChanged();
}

void DownloadItemInfo::SetRunState(TRunState aState)
{
    iRunState = aState;
    emit Changed();
    emit RunStateChanged();
}

bool DownloadItemInfo::operator==(const DownloadItemInfo& aOther) const
{
    return iTotalSize == aOther.iTotalSize && iDownloadedSize == aOther.iDownloadedSize
        && iLocalPath == aOther.iLocalPath && iRemotePath == aOther.iRemotePath
        && iSpeed == aOther.iSpeed && iPhase == aOther.iPhase && iRunState == aOther.iRunState;
}
