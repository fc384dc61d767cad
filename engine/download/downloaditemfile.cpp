#include "download/downloaditemfile.h"

#include "download/downloadpathcheck.h"
#include "download/downloadsettings.h"
#include "log/transfertrace.h"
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
// The peer sends a file in parts of this many bytes; a rest that fits one
// part goes out, with its end marker, while the peer handles the request.
const quint64 KOnePart = 50000;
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
    qCDebug(transferTrace) << "DownloadItemFile::PrepareDownload - " << RemotePath();
    if (RunState() == DownloadItemInfo::EInitialRunState)
        SetRunState(DownloadItemInfo::ERunningRunState);
    if (!iSession) {
        WaitForSession();
        return true;
    }
    if (!SetPhase(DownloadItemInfo::EPreparingPhase))
        return false;
    // Asked already, ahead of the turn: the answer comes next on this session.
    if (iInfoSentAheadOn && iInfoSentAheadOn == iSession)
        return true;
    iInfoSentAheadOn = nullptr;
    iSession->SendRequest(new FileInfoRequest(PathBelowSite()));
    return true;
}

DownloadItem::TAskedAhead DownloadItemFile::SendAheadOn(Session* aSession)
{
    if (!aSession || !aSession->IsConnected() || RunState() != DownloadItemInfo::EWaitingForSessionRunState)
        return ENotAskedAhead;
    const DownloadItemInfo::TDownloadPhase phase = DownloadPhase();
    if (phase == DownloadItemInfo::EDownloadingPhase)
        return SendDataAheadOn(aSession);
    if (phase != DownloadItemInfo::ENotStartedPhase && phase != DownloadItemInfo::EPreparingPhase)
        return ENotAskedAhead;
    if (iInfoSentAheadOn == aSession)
        return EAskedAheadBefore;
    if (!SetPhase(DownloadItemInfo::EPreparingPhase))
        return ENotAskedAhead;
    iInfoSentAheadOn = aSession;
    aSession->SendRequest(new FileInfoRequest(PathBelowSite()));
    return EAskedAheadNow;
}

DownloadItem::TAskedAhead DownloadItemFile::SendDataAheadOn(Session* aSession)
{
    if (iDataSentAheadOn == aSession)
        return EAskedAheadBefore;
    if (!iSizeKnown || iNotAheadOn == aSession)
        return ENotAskedAhead;
    // Only a rest that fits one part, so that its answer is whole before
    // the peer reads the next request; a longer one waits for its turn.
    iNotAheadOn = aSession;
    if (!PrepareFileForDownload())
        return ENotAskedAhead;
    const quint64 downloaded = iDownloadItemInfo.DownloadedSize();
    const quint64 total = iDownloadItemInfo.TotalSize();
    if (downloaded >= total || total - downloaded > KOnePart)
        return ENotAskedAhead;
    iNotAheadOn = nullptr;
    iDataSentAheadOn = aSession;
    SendDataRequest(aSession);
    return EAskedAheadNow;
}

void DownloadItemFile::ForgetSentAhead()
{
    iInfoSentAheadOn = nullptr;
    iDataSentAheadOn = nullptr;
}

bool DownloadItemFile::Download()
{
    qCDebug(transferTrace) << "DownloadItemFile::Download - " << RemotePath();
    if (RunState() != DownloadItemInfo::ERunningRunState)
        return false;
    if (!iSession) {
        WaitForSession();
        return true;
    }
    // Asked already, ahead of the turn: the answer comes next on this session.
    if (iDataSentAheadOn && iDataSentAheadOn == iSession)
        return true;
    iDataSentAheadOn = nullptr;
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
        AbortDueToError(EGeneralError, QStringLiteral("the local file is longer than the friend's file"));
        return false;
    }
    qCDebug(transferTrace) << " resuming download at offset:" << downloaded << " iDownloadItemInfo.TotalSize():" << total;
    SendDataRequest(iSession);
    return true;
}

void DownloadItemFile::SendDataRequest(Session* aSession)
{
    const quint64 downloaded = iDownloadItemInfo.DownloadedSize();
    const quint64 total = iDownloadItemInfo.TotalSize();
    // A rest that fits one part comes back, with its end marker, before the
    // peer reads the next request; a size request right behind it then
    // marks where this item's answers end, so the items behind it can ask
    // ahead, and an answer that is missing (the file shrank) shows at once.
    const bool closed = total - downloaded <= KOnePart && aSession->IsConnected();
    iEndMarkerSeen = false;
    iSizeAskedAfterData = false;
    aSession->SendRequest(new MultipleFilePartRequest(PathBelowSite(), downloaded, KRequestSize, KChecksumChunkSize, KRequestResult));
    if (closed) {
        aSession->SendRequest(new FileInfoRequest(PathBelowSite()));
        iSizeAskedAfterData = true;
    }
    iDownloadItemInfo.SetSpeed(0);
}

bool DownloadItemFile::LetsOthersAskAhead() const
{
    return DownloadPhase() != DownloadItemInfo::EDownloadingPhase || iSizeAskedAfterData;
}

bool DownloadItemFile::PrepareFileForDownload()
{
    qCDebug(transferTrace) << "DownloadItemFile::PrepareFileForDownload remote path:" << RemotePath();
    const QString localPath = LocalPath();
    const QString dirPath = localPath.left(localPath.lastIndexOf(QLatin1Char('/')) + 1);
    qCDebug(transferTrace) << " dirPath:" << dirPath;

    QString reason;
    if (!DownloadPathCheck::IsWritableBelow(iDownloadSettings.DownloadPath(), localPath, &reason)) {
        qDebug() << " refusing to write" << localPath << "-" << reason;
        AbortDueToError(EGeneralError, QStringLiteral("the local file may not be written: ") + reason);
        return false;
    }
    if (!QDir(dirPath).exists() && !QDir().mkpath(dirPath)) {
        qDebug() << " couldn't create download dir:" << dirPath;
        AbortDueToError(EGeneralError, QStringLiteral("the local folder could not be created"));
        return false;
    }
    if (!OpenLocalFile(localPath)) {
        qDebug() << " couldn't open file to write to:" << localPath;
        AbortDueToError(EGeneralError, QStringLiteral("the local file could not be opened"));
        return false;
    }
    const quint64 size = quint64(iLocalFile.size());
    iDownloadItemInfo.SetDownloadedSize(size);
    qCDebug(transferTrace) << " set offset to:" << size;
    return true;
}

bool DownloadItemFile::OpenLocalFile(const QString& aPath)
{
    iLocalFile.close();
    // O_NOFOLLOW: never write through a link, even one made after the check.
    const int truncate = iStartOver ? O_TRUNC : 0;
    const int fd = ::open(QFile::encodeName(aPath).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | truncate, 0644);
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
    iStartOver = false;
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
        AbortDueToError(EGeneralError, QStringLiteral("the friend's answer could not be read"));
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
        AbortDueToError(EGeneralError, QStringLiteral("the friend answered with something other than the file"));
        break;
    }
}

void DownloadItemFile::ReceivedFileInfo(Response* aResponse)
{
    std::unique_ptr<FileInfoResponse> response(static_cast<FileInfoResponse*>(aResponse));
    qCDebug(transferTrace) << "DownloadItemFile::ReceivedResponse EFileInfoResponse";
    if (iSizeAskedAfterData && DownloadPhase() == DownloadItemInfo::EDownloadingPhase) {
        // The answer that closes this item's data: the end marker must have
        // come before it, and it must name this file.
        iSizeAskedAfterData = false;
        const bool ours = response->iFileInfo.Name() == FileName();
        response.reset();
        if (!iEndMarkerSeen || !ours) {
            qDebug() << " the data of" << RemotePath() << "ended without its end marker - not complete";
            iLocalFile.close();
            AbortDueToError(EGeneralError, QStringLiteral("the friend's data ended before the file's size"));
            return;
        }
        FinishTransfer();
        return;
    }
    if (DownloadPhase() != DownloadItemInfo::EPreparingPhase) {
        qDebug() << " Got a fileinfo response but not in preparing state, aborting remote path:" << RemotePath();
        return;
    }
    iInfoSentAheadOn = nullptr;
    // The peer names the entry as it was asked for; another name means the
    // answer was meant for another item, and nothing of it may be used.
    const QString name = response->iFileInfo.Name();
    if (!name.isEmpty() && name != FileName()) {
        qDebug() << " the size answer names" << name << "- not this item's file, remote path:" << RemotePath();
        response.reset();
        AbortDueToError(EGeneralError, QStringLiteral("the friend's size answer names another file"));
        return;
    }
    // The peer answers a path it does not publish, or that does not exist,
    // with an empty entry; that is no file of size 0.
    if (response->iFileInfo.Name().isEmpty() || response->iFileInfo.IsDir()) {
        qDebug() << " the peer has no such file, remote path:" << RemotePath();
        response.reset();
        AbortDueToError(EGeneralError, QStringLiteral("the friend has no such file"));
        return;
    }
    const quint64 size = response->iFileInfo.Size();
    response.reset();
    if (iSizeLearntBefore && size != iDownloadItemInfo.TotalSize()) {
        // What lies on disk belongs to another version of the file.
        qDebug() << " the size of" << RemotePath() << "changed from" << iDownloadItemInfo.TotalSize() << "to" << size
                 << "- starting it over from byte 0";
        iStartOver = true;
    }
    iSizeLearntBefore = false;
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
        AbortDueToError(EGeneralError, QStringLiteral("the friend sent data before the file's size"));
        return;
    }
    const QByteArray& data = response->iData;
    const quint64 downloaded = iDownloadItemInfo.DownloadedSize();
    const quint64 total = iDownloadItemInfo.TotalSize();
    const qint64 length = data.size();
    // A file that grew on the peer after it told its size sends more than
    // that: nothing of it is written, and a restart learns the new size.
    if (downloaded + quint64(length) > total) {
        qDebug() << " the friend sent" << (downloaded + quint64(length) - total) << "bytes past the size of"
                 << RemotePath();
        iLocalFile.close();
        response.reset();
        AbortDueToError(EGeneralError, QStringLiteral("the friend sent more than the file's size"));
        return;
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
        AbortDueToError(EFileWriteError, QStringLiteral("the local file could not be written (disk full?)"));
        return;
    }
    iDownloadItemInfo.SetDownloadedSize(downloaded + quint64(written));
    if (iDownloadItemInfo.DownloadedSize() >= total) {
        qCDebug(transferTrace) << "DownloadItemFile::ReceivedResponse received all file parts";
        iLocalFile.close();
    }
}

void DownloadItemFile::ReceivedEndMarker(Response* aResponse)
{
    std::unique_ptr<FileCRCResponse> response(static_cast<FileCRCResponse*>(aResponse));
    qCDebug(transferTrace) << "DownloadItemFile::ReceivedResponse EFileCRCResponse";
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
        AbortDueToError(EGeneralError, QStringLiteral("the friend's data ended before the file's size"));
        return;
    }
    iChecksums = response->iChecksums;
    iChecksumChunkSize = response->iChecksumChunkSize;
    response.reset();
    if (iSizeAskedAfterData) {
        // Complete once the size answer behind the data has come too.
        iEndMarkerSeen = true;
        return;
    }
    FinishTransfer();
}

void DownloadItemFile::FinishTransfer()
{
    if (SetPhase(DownloadItemInfo::EDownloadedPhase))
        Verify();
}

bool DownloadItemFile::Verify()
{
    qCDebug(transferTrace) << "DownloadItemFile::Verifying";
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
    ReportLocalProgress();
    iDownloadItemInfo.SetTotalSize(iDownloadItemInfo.DownloadedSize());
    DownloadItem::MarkAsComplete();
}

void DownloadItemFile::ReportLocalProgress()
{
    const QFileInfo local(LocalPath());
    iDownloadItemInfo.SetDownloadedSize(local.isFile() && !local.isSymLink() ? quint64(local.size()) : 0);
}

void DownloadItemFile::Print(int aIndent)
{
    qCDebug(transferTrace) << QString(3 * aIndent, QLatin1Char(' ')) + FileName() << " size:" << iDownloadItemInfo.TotalSize()
             << " offset:" << iDownloadItemInfo.DownloadedSize();
}

QString DownloadItemFile::FileName() const
{
    const QString remote = RemotePath();
    return remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
}

void DownloadItemFile::Abort()
{
    DownloadItem::Abort();
}

bool DownloadItemFile::Pause()
{
    return DownloadItem::Pause();
}

bool DownloadItemFile::RestartAfterError()
{
    if (RunState() != DownloadItemInfo::EPausedDueToErrorRunState)
        return false;
    if (iSizeKnown) {
        // The file may have changed on the friend's side since its size was
        // learnt: it is asked for again, and a new size starts it over.
        qDebug() << " asking the size of" << RemotePath() << "again";
        iSizeKnown = false;
        iSizeLearntBefore = true;
        iDownloadItemInfo.SetPhase(DownloadItemInfo::EPreparingPhase);
    }
    iInfoSentAheadOn = nullptr;
    iDataSentAheadOn = nullptr;
    iNotAheadOn = nullptr;
    iSizeAskedAfterData = false;
    iEndMarkerSeen = false;
    iLocalFile.close();
    return DownloadItem::RestartAfterError();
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
        } else if (iDownloadSettings.IsKeptByAnotherDownload(localPath)) {
            qDebug() << "DownloadItemFile::Cancel - not removing" << localPath << "- another listed download holds it";
        } else if (!QFile::remove(localPath)) {
            qDebug() << "DownloadItemFile::Cancel - couldn't remove" << localPath;
            result = false;
        }
    }
    return result;
}
