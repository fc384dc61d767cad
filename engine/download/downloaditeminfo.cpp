/*
 * Stores each progress value and tells observers about it. The setters all pass through one
 * template, which takes the field and the matching signal, so storing and announcing keep the same
 * order for every value.
 */
#include "download/downloaditeminfo.h"

template <typename T>
void DownloadItemInfo::Set(T& aField, const T& aValue, void (DownloadItemInfo::*aChanged)())
{
    // Assigned before either signal goes out, so a directly connected slot that reads the record
    // back already gets the new value.
    aField = aValue;
    emit Changed();
    emit (this->*aChanged)();
}

void DownloadItemInfo::SetTotalSize(quint64 aSize)
{
    Set(iTotalSize, aSize, &DownloadItemInfo::TotalSizeChanged);
}

void DownloadItemInfo::SetDownloadedSize(quint64 aSize)
{
    Set(iDownloadedSize, aSize, &DownloadItemInfo::DownloadedSizeChanged);
}

void DownloadItemInfo::SetLocalPath(const QString& aPath)
{
    Set(iLocalPath, aPath, &DownloadItemInfo::LocalPathChanged);
}

void DownloadItemInfo::SetRemotePath(const QString& aPath)
{
    Set(iRemotePath, aPath, &DownloadItemInfo::RemotePathChanged);
}

void DownloadItemInfo::SetSpeed(quint64 aSpeed)
{
    Set(iSpeed, aSpeed, &DownloadItemInfo::SpeedChanged);
}

void DownloadItemInfo::SetPhase(TDownloadPhase aPhase)
{
    Set(iPhase, aPhase, &DownloadItemInfo::PhaseChanged);
}

void DownloadItemInfo::SetRunState(TRunState aState)
{
    Set(iRunState, aState, &DownloadItemInfo::RunStateChanged);
}

bool DownloadItemInfo::operator==(const DownloadItemInfo& aOther) const
{
    // Compares the stored values only; which observers are connected plays no part in equality.
    return iTotalSize == aOther.iTotalSize && iDownloadedSize == aOther.iDownloadedSize
        && iLocalPath == aOther.iLocalPath && iRemotePath == aOther.iRemotePath
        && iSpeed == aOther.iSpeed && iPhase == aOther.iPhase && iRunState == aOther.iRunState;
}
