#include "download/downloaditemfile.h"

#include "download/downloadpathcheck.h"
#include "download/downloadsettings.h"
#include "protocol/filecrcresponse.h"
#include "protocol/fileinforequest.h"
#include "protocol/fileinforesponse.h"
#include "protocol/filepartresponse.h"
#include "protocol/multiplefilepartrequest.h"
#include "serving/session.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The peer ignores the size, chunk size and result of a part request; these
// are the values every downloader sends.
const int KRequestSize = 0;
const uint KChecksumChunkSize = 1000;
const short KRequestResult = 0;
}

DownloadItemFile::DownloadItemFile(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings)
    : DownloadItem(aQueue, aRemotePath, aSettings)
{
}

DownloadItemFile::~DownloadItemFile()
{
    iLocalFile.close();
}

bool DownloadItemFile::PrepareDownload()
{
    qDebug() << "DownloadItemFile::PrepareDownload - " << RemotePath();
    if (RunState() == DownloadItemInfo::EInitialRunState)
        SetRunState(DownloadItemInfo::ERunningRunState);
    if (!iSession) {
        WaitForSession();
        return true;
    }
    if (!SetPhase(DownloadItemInfo::EPreparingPhase))
        return false;
    iSession->SendRequest(new FileInfoRequest(PathBelowSite()));
    return true;
}

bool DownloadItemFile::Download()
{
    qDebug() << "DownloadItemFile::Download - " << RemotePath();
    if (RunState() != DownloadItemInfo::ERunningRunState)
        return false;
    if (!iSession) {
        WaitForSession();
        return true;
    }
    if (!PrepareFileForDownload())
        return false;
    const quint64 downloaded = iDownloadItemInfo.DownloadedSize();
    const quint64 total = iDownloadItemInfo.TotalSize();
    if (downloaded == total) {
        qDebug() << " completing download due to already downloaded entire file, downloaded size:" << downloaded
                 << " iDownloadItemInfo.TotalSize():" << total;
        iLocalFile.close();
        CompleteDownload();
        return true;
    }
    if (downloaded > total) {
        // Complete means exactly the size the peer reported; a longer local
        // file is someone else's and is left as it is.
        qDebug() << " local file is larger than the remote file, not completing it, downloaded size:" << downloaded
                 << " iDownloadItemInfo.TotalSize():" << total;
        iLocalFile.close();
        AbortDueToError(EGeneralError);
        return false;
    }
    qDebug() << " resuming download at offset:" << downloaded << " iDownloadItemInfo.TotalSize():" << total;
    iSession->SendRequest(new MultipleFilePartRequest(PathBelowSite(), downloaded, KRequestSize, KChecksumChunkSize, KRequestResult));
    iDownloadItemInfo.SetSpeed(0);
    return true;
}

bool DownloadItemFile::PrepareFileForDownload()
{
    qDebug() << "DownloadItemFile::PrepareFileForDownload remote path:" << RemotePath();
    const QString localPath = LocalPath();
    const QString dirPath = localPath.left(localPath.lastIndexOf(QLatin1Char('/')) + 1);
    qDebug() << " dirPath:" << dirPath;

    QString reason;
    if (!DownloadPathCheck::IsWritableBelow(iDownloadSettings.DownloadPath(), localPath, &reason)) {
        qDebug() << " refusing to write" << localPath << "-" << reason;
        AbortDueToError(EGeneralError);
        return false;
    }
    if (!QDir(dirPath).exists() && !QDir().mkpath(dirPath)) {
        qDebug() << " couldn't create download dir:" << dirPath;
        AbortDueToError(EGeneralError);
        return false;
    }
    if (!OpenLocalFile(localPath)) {
        qDebug() << " couldn't open file to write to:" << localPath;
        AbortDueToError(EGeneralError);
        return false;
    }
    const quint64 size = quint64(iLocalFile.size());
    iDownloadItemInfo.SetDownloadedSize(size);
    qDebug() << " set offset to:" << size;
    return true;
}

bool DownloadItemFile::OpenLocalFile(const QString& aPath)
{
    iLocalFile.close();
    // O_NOFOLLOW: never write through a link, even one made after the check.
    const int fd = ::open(QFile::encodeName(aPath).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A FIFO or device would block the server thread or take our data.
        qDebug() << " not a regular file:" << aPath;
        ::close(fd);
        return false;
    }
    iLocalFile.setFileName(aPath);
    if (!iLocalFile.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                         QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void DownloadItemFile::ReceivedResponse(Response* aResponse)
{
    std::unique_ptr<Response> owned(aResponse);
    if (RunState() != DownloadItemInfo::ERunningRunState) {
        qDebug() << "DownloadItemFile::ReceivedResponse - Ignoring due to not in running state, state:" << int(RunState());
        return;
    }
    if (!aResponse) {
        qDebug() << "DownloadItemFile::ReceivedResponse null response";
        AbortDueToError(EGeneralError);
        return;
    }
    switch (aResponse->iType) {
    case EFileInfoResponse:
        ReceivedFileInfo(owned.release());
        break;
    case EFilePartResponse:
        ReceivedFilePart(owned.release());
        break;
    case EFileCRCResponse:
        ReceivedEndMarker(owned.release());
        break;
    default:
        qDebug() << "DownloadItemFile::ReceivedResponse unknown";
        owned.reset();
        AbortDueToError(EGeneralError);
        break;
    }
}

void DownloadItemFile::ReceivedFileInfo(Response* aResponse)
{
    std::unique_ptr<FileInfoResponse> response(static_cast<FileInfoResponse*>(aResponse));
    qDebug() << "DownloadItemFile::ReceivedResponse EFileInfoResponse";
    if (DownloadPhase() != DownloadItemInfo::EPreparingPhase) {
        qDebug() << " Got a fileinfo response but not in preparing state, aborting remote path:" << RemotePath();
        return;
    }
    // The peer answers a path it does not publish, or that does not exist,
    // with an empty entry; that is no file of size 0.
    if (response->iFileInfo.Name().isEmpty() || response->iFileInfo.IsDir()) {
        qDebug() << " the peer has no such file, remote path:" << RemotePath();
        response.reset();
        AbortDueToError(EGeneralError);
        return;
    }
    const quint64 size = response->iFileInfo.Size();
    response.reset();
    iDownloadItemInfo.SetTotalSize(size);
    iSizeKnown = true;
    if (SetPhase(DownloadItemInfo::EPreparedPhase))
        emit PrepareComplete();
}

void DownloadItemFile::ReceivedFilePart(Response* aResponse)
{
    std::unique_ptr<FilePartResponse> response(static_cast<FilePartResponse*>(aResponse));
    if (DownloadPhase() != DownloadItemInfo::EDownloadingPhase) {
        qDebug() << " Got a EFilePartResponse but not in downloading state, aborting, remote path:" << RemotePath();
        return;
    }
    if (!iSizeKnown) {
        qDebug() << " file data before its size was known, remote path:" << RemotePath();
        response.reset();
        AbortDueToError(EGeneralError);
        return;
    }
    const QByteArray& data = response->iData;
    const quint64 downloaded = iDownloadItemInfo.DownloadedSize();
    const quint64 total = iDownloadItemInfo.TotalSize();
    qint64 length = data.size();
    // A file that grew on the peer sends bytes past the size it announced;
    // the local file keeps exactly the announced size.
    if (iLocalFile.isOpen() && downloaded + quint64(length) > total) {
        qDebug() << " dropping" << (downloaded + quint64(length) - total) << "bytes past the announced size";
        length = qint64(total - downloaded);
    }
    const qint64 written = iLocalFile.isOpen() ? iLocalFile.write(data.constData(), length) : -1;
    if (written != length) {
        const QString reason = qt_error_string(errno);
        qDebug() << " couldn't write the part to:" << LocalPath() << "written:" << written << "of" << length << "-"
                 << reason;
        // What reached the disk counts, so that the report matches the file a
        // resume continues from.
        if (written > 0)
            iDownloadItemInfo.SetDownloadedSize(downloaded + quint64(written));
        iLocalFile.close();
        response.reset();
        AbortDueToError(EFileWriteError);
        return;
    }
    iDownloadItemInfo.SetDownloadedSize(downloaded + quint64(written));
    if (iDownloadItemInfo.DownloadedSize() >= total) {
        qDebug() << "DownloadItemFile::ReceivedResponse received all file parts";
        iLocalFile.close();
    }
}

void DownloadItemFile::ReceivedEndMarker(Response* aResponse)
{
    std::unique_ptr<FileCRCResponse> response(static_cast<FileCRCResponse*>(aResponse));
    qDebug() << "DownloadItemFile::ReceivedResponse EFileCRCResponse";
    if (DownloadPhase() != DownloadItemInfo::EDownloadingPhase) {
        qDebug() << " Got a EFileCRCResponse response but not in downloading state, aborting, remote path:" << RemotePath();
        return;
    }
    if (iDownloadItemInfo.DownloadedSize() != iDownloadItemInfo.TotalSize()) {
        // The peer ended its stream early: a short file is not a complete one.
        qDebug() << " end marker before the whole file arrived, downloaded size:" << iDownloadItemInfo.DownloadedSize()
                 << " total size:" << iDownloadItemInfo.TotalSize();
        response.reset();
        iLocalFile.close();
        AbortDueToError(EGeneralError);
        return;
    }
    iChecksums = response->iChecksums;
    iChecksumChunkSize = response->iChecksumChunkSize;
    response.reset();
    if (SetPhase(DownloadItemInfo::EDownloadedPhase))
        Verify();
}

bool DownloadItemFile::Verify()
{
    qDebug() << "DownloadItemFile::Verifying";
    if (!DownloadItem::Verify())
        return false;
    const DownloadItemInfo::TDownloadPhase steps[] = {DownloadItemInfo::EVerifiedPhase, DownloadItemInfo::ERepairingPhase,
                                                      DownloadItemInfo::ERepairedPhase, DownloadItemInfo::ECompletedPhase};
    for (DownloadItemInfo::TDownloadPhase step : steps) {
        if (!SetPhase(step))
            return false;
    }
    CompleteDownload();
    return true;
}

void DownloadItemFile::MarkAsComplete()
{
    // Restored as complete: its local file is the whole file.
    const QFileInfo local(LocalPath());
    const quint64 size = local.isFile() && !local.isSymLink() ? quint64(local.size()) : 0;
    iDownloadItemInfo.SetTotalSize(size);
    iDownloadItemInfo.SetDownloadedSize(size);
    DownloadItem::MarkAsComplete();
}

void DownloadItemFile::Print(int aIndent)
{
    const QString remote = RemotePath();
    const QString name = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
    qDebug() << QString(3 * aIndent, QLatin1Char(' ')) + name << " size:" << iDownloadItemInfo.TotalSize()
             << " offset:" << iDownloadItemInfo.DownloadedSize();
}

void DownloadItemFile::Abort()
{
    DownloadItem::Abort();
}

bool DownloadItemFile::Pause()
{
    return DownloadItem::Pause();
}

bool DownloadItemFile::Resume()
{
    if (RunState() != DownloadItemInfo::EPausedRunState) {
        qDebug() << "DownloadItemFile::Resume - Aborting resume due to not in paused state";
        return false;
    }
    SetRunState(DownloadItemInfo::ERunningRunState);
    return true;
}

bool DownloadItemFile::Cancel(bool aDeleteFiles)
{
    bool result = Pause();
    iLocalFile.close();
    const QString localPath = LocalPath();
    const QFileInfo info(localPath);
    if (aDeleteFiles && (info.exists() || info.isSymLink())) {
        QString reason;
        // Only what this item could have written is removed.
        if (!DownloadPathCheck::IsWritableBelow(iDownloadSettings.DownloadPath(), localPath, &reason)) {
            qDebug() << "DownloadItemFile::Cancel - not removing" << localPath << "-" << reason;
            result = false;
        } else if (!QFile::remove(localPath)) {
            qDebug() << "DownloadItemFile::Cancel - couldn't remove" << localPath;
            result = false;
        }
    }
    return result;
}
