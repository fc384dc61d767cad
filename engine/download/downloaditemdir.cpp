#include "download/downloaditemdir.h"

#include "download/downloaditemfile.h"
#include "download/downloadpathcheck.h"
#include "download/downloadsettings.h"
#include "log/transfertrace.h"
#include "protocol/dirrequest.h"
#include "protocol/dirresponse.h"
#include "protocol/fileinfo.h"
#include "serving/session.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>

#include <memory>

DownloadItemDir::DownloadItemDir(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings)
    : DownloadItem(aQueue, aRemotePath, aSettings)
{
}

DownloadItemDir::~DownloadItemDir()
{
    while (!iChildren.isEmpty())
        delete iChildren.takeFirst();
}

bool DownloadItemDir::StartOrResume()
{
    qDebug() << "DownloadItemDir::StartOrResume remote path:" << RemotePath();
    if (DownloadPhase() < DownloadItemInfo::EPreparedPhase)
        DownloadItem::StartOrResume();
    else
        StartOrResumeChildren();
    return true;
}

bool DownloadItemDir::StartOrResumeChildren()
{
    qDebug() << "DownloadItemDir::StartOrResumeChildren remote path:" << RemotePath();
    bool result = true;
    // A copy: a child's start may hand the session on, and nothing below
    // may change the list, but the walk must not depend on that.
    const QList<DownloadItem*> children = iChildren;
    for (DownloadItem* child : children)
        result = child->StartOrResume() && result;
    return result;
}

bool DownloadItemDir::PrepareDownload()
{
    qDebug() << "DownloadItemDir::PrepareDownload - " << RemotePath();
    if (!iSession) {
        WaitForSession();
        return true;
    }
    if (!SetPhase(DownloadItemInfo::EPreparingPhase))
        return false;
    iSession->SendRequest(new DirRequest(PathBelowSite()));
    return true;
}

bool DownloadItemDir::Download()
{
    return false;
}

bool DownloadItemDir::Verify()
{
    DownloadItem::Verify();
    return false;
}

void DownloadItemDir::ReceivedResponse(Response* aResponse)
{
    std::unique_ptr<Response> owned(aResponse);
    if (!aResponse) {
        qDebug() << "DownloadItemDir::ReceivedResponse null response";
        AbortDueToError(EGeneralError, QStringLiteral("the friend's listing could not be read"));
        return;
    }
    if (aResponse->iType != EDirResponse) {
        qDebug() << "DownloadItemDir::ReceivedResponse unknown";
        owned.reset();
        AbortDueToError(EGeneralError, QStringLiteral("the friend answered the listing with something else"));
        return;
    }
    qDebug() << "DownloadItemDir::ReceivedResponse EDirResponse - " << RemotePath();
    if (DownloadPhase() != DownloadItemInfo::EPreparingPhase) {
        qDebug() << " Got a EDirResponse but not in preparing state, aborting remote path:" << RemotePath();
        return;
    }
    const auto* listing = static_cast<DirResponse*>(aResponse);
    // The protocol has no paging: a listing that filled its frame may have been
    // cut by the sender, and fetching only what it names would complete the
    // folder with files missing.
    if (listing->MayBeIncomplete()) {
        qDebug() << " refusing the listing of" << RemotePath() << "-" << listing->iFiles.size()
                 << "entries fill one message, so the listing may be incomplete";
        owned.reset();
        AbortDueToError(EGeneralError, QStringLiteral("the friend's listing fills one message and may be incomplete"));
        return;
    }
    const QList<FileInfo> files = listing->iFiles;
    owned.reset();

    // A listing names single entries of this folder. One that would reach
    // outside it means the peer is not to be trusted with this folder at all:
    // nothing of it is made, and the folder stops with an error.
    for (const FileInfo& file : files) {
        QString reason;
        if (!DownloadPathCheck::IsSafeName(file.Name(), &reason)) {
            qDebug() << " refusing the listing of" << RemotePath() << "- entry" << file.Name() << ":" << reason;
            AbortDueToError(EGeneralError, QStringLiteral("the friend's listing names an entry outside the folder"));
            return;
        }
    }

    if (files.isEmpty() && !CreateEmptyLocalFolder())
        return;

    for (const FileInfo& file : files) {
        DownloadItem* child = nullptr;
        if (file.IsDir())
            child = new DownloadItemDir(iDownloadSessionQueue, RemotePath() + file.Name() + QLatin1Char('/'), iDownloadSettings);
        else
            child = new DownloadItemFile(iDownloadSessionQueue, RemotePath() + file.Name(), iDownloadSettings);
        qCDebug(transferTrace) << " added:" << child->RemotePath();
        AddChild(child);
    }
    Print(0);
    StartOrResumeChildren();
    SetPhase(DownloadItemInfo::EPreparedPhase);
    // An empty folder has no child whose progress could raise its phase:
    // it is complete as soon as it is listed.
    if (iChildren.isEmpty() && DownloadPhase() == DownloadItemInfo::EDownloadingPhase)
        ChildDownloadPhaseChangedSlot();
}

bool DownloadItemDir::CreateEmptyLocalFolder()
{
    // Folders with files get made by their file items; an empty one has
    // none, and would otherwise be missing from the copy.
    const QString localPath = LocalPath();
    QString reason;
    if (!DownloadPathCheck::IsWritableBelow(iDownloadSettings.DownloadPath(), localPath, &reason)) {
        qDebug() << " refusing to create" << localPath << "-" << reason;
        AbortDueToError(EGeneralError, QStringLiteral("the local folder may not be written: ") + reason);
        return false;
    }
    if (!QDir().mkpath(localPath)) {
        qDebug() << " couldn't create download dir:" << localPath;
        AbortDueToError(EGeneralError, QStringLiteral("the local folder could not be created"));
        return false;
    }
    return true;
}

void DownloadItemDir::AddChild(DownloadItem* aChild)
{
    connect(aChild, &DownloadItem::DownloadComplete, this, &DownloadItemDir::ChildDownloadCompleteSlot);
    connect(aChild, &DownloadItem::PrepareComplete, this, &DownloadItemDir::ChildPrepareCompleteSlot);
    connect(aChild, &DownloadItem::DownloadError, this, &DownloadItemDir::ChildErrorSlot);
    connect(aChild, &DownloadItem::RunStateChanged, this, &DownloadItemDir::ChildRunStateChangedSlot);
    connect(aChild, &DownloadItem::DownloadPhaseChanged, this, &DownloadItemDir::ChildDownloadPhaseChangedSlot);
    connect(aChild, &DownloadItem::Changed, this, &DownloadItem::Changed);
    iChildren.append(aChild);
}

void DownloadItemDir::Print(int aIndent)
{
    const QString remote = RemotePath();
    QString name = remote;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char('/');
    qDebug() << QString(3 * aIndent, QLatin1Char(' ')) + name << " hela:" << remote;
    for (DownloadItem* child : std::as_const(iChildren))
        child->Print(aIndent + 1);
}

void DownloadItemDir::Abort()
{
    DownloadItem::Abort();
    for (DownloadItem* child : std::as_const(iChildren))
        child->Abort();
}

quint64 DownloadItemDir::TotalSize() const
{
    // A folder restored as complete has no children, only what MarkAsComplete found.
    if (iChildren.isEmpty())
        return iDownloadItemInfo.TotalSize();
    quint64 sum = 0;
    for (DownloadItem* child : iChildren)
        sum += child->TotalSize();
    return sum;
}

quint64 DownloadItemDir::DownloadedSize() const
{
    if (iChildren.isEmpty())
        return iDownloadItemInfo.DownloadedSize();
    quint64 sum = 0;
    for (DownloadItem* child : iChildren)
        sum += child->DownloadedSize();
    return sum;
}

quint64 DownloadItemDir::DownloadSpeed() const
{
    quint64 sum = 0;
    for (DownloadItem* child : iChildren)
        sum += child->DownloadSpeed();
    return sum;
}

bool DownloadItemDir::Pause()
{
    SetRunState(DownloadItemInfo::EPausedRunState);
    bool result = true;
    for (DownloadItem* child : std::as_const(iChildren))
        result = child->Pause() && result;
    return result;
}

bool DownloadItemDir::Resume()
{
    if (RunState() != DownloadItemInfo::EPausedRunState) {
        qDebug() << "DownloadItemDir::Resume - Aborting resume due to not in paused state";
        return false;
    }
    SetRunState(DownloadItemInfo::ERunningRunState);
    bool result = true;
    for (DownloadItem* child : std::as_const(iChildren))
        result = child->Resume() && result;
    return result;
}

bool DownloadItemDir::Cancel(bool aDeleteFiles)
{
    SetRunState(DownloadItemInfo::EPausedRunState);
    bool result = true;
    for (DownloadItem* child : std::as_const(iChildren))
        result = child->Cancel(aDeleteFiles) && result;
    return result;
}

bool DownloadItemDir::RestartAfterError()
{
    // The folder's own listing may have failed, or any item below it.
    bool restarted = DownloadItem::RestartAfterError();
    const QList<DownloadItem*> children = iChildren;
    for (DownloadItem* child : children)
        restarted = child->RestartAfterError() || restarted;
    return restarted;
}

void DownloadItemDir::MarkAsComplete()
{
    // Restored as complete, without a listing: its size is what lies on disk.
    ReportLocalProgress();
    iDownloadItemInfo.SetTotalSize(iDownloadItemInfo.DownloadedSize());
    DownloadItem::MarkAsComplete();
}

void DownloadItemDir::ReportLocalProgress()
{
    // Without a listing the files on disk are all it knows of; once listed,
    // its children report their own.
    quint64 size = 0;
    QDirIterator files(LocalPath(), QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        size += quint64(files.fileInfo().size());
    }
    iDownloadItemInfo.SetDownloadedSize(size);
}

void DownloadItemDir::CountOpenItems(int& aGoing, int& aFailed) const
{
    // Until it is listed the folder is an item of its own; from then on it
    // only follows its children.
    if (DownloadPhase() < DownloadItemInfo::EDownloadingPhase || DownloadPhase() == DownloadItemInfo::ECompletedPhase) {
        DownloadItem::CountOpenItems(aGoing, aFailed);
        return;
    }
    for (DownloadItem* child : iChildren)
        child->CountOpenItems(aGoing, aFailed);
}

void DownloadItemDir::ChildErrorSlot(TErrorCode aError)
{
    emit DownloadError(aError);
}

void DownloadItemDir::ChildDownloadPhaseChangedSlot()
{
    // Before the listing the folder follows nobody.
    const DownloadItemInfo::TDownloadPhase own = DownloadPhase();
    if (own < DownloadItemInfo::EDownloadingPhase)
        return;
    // Without children nothing is missing: a listed empty folder is complete.
    DownloadItemInfo::TDownloadPhase lowest = DownloadItemInfo::ECompletedPhase;
    // Every child's phase change lands here, so a full scan each time would
    // cost the square of the folder's size. Children take the session in
    // listing order, so the last ones lag behind: scanning from the back
    // finds one that keeps the folder where it is at once.
    for (auto child = iChildren.crbegin(); child != iChildren.crend(); ++child) {
        lowest = qMin(lowest, (*child)->DownloadPhase());
        if (lowest <= own)
            return;
    }
    if (own < lowest)
        iDownloadItemInfo.SetPhase(lowest);
}

void DownloadItemDir::ChildPrepareCompleteSlot()
{
    qCDebug(transferTrace) << "DownloadItemDir::ChildPrepareCompleteSlot - " << RemotePath();
}

void DownloadItemDir::ChildDownloadCompleteSlot()
{
    qCDebug(transferTrace) << "DownloadItemDir::ChildDownloadCompleteSlot - " << RemotePath();
}

void DownloadItemDir::ChildRunStateChangedSlot()
{
}

void DownloadItemDir::StartPreparingChildren()
{
    qDebug() << "DownloadItemDir::StartPreparingChildren - " << RemotePath();
    ChildPrepareCompleteSlot();
}

void DownloadItemDir::StartDownloadingChildren()
{
    qDebug() << "DownloadItemDir::StartDownloadingChildren - " << RemotePath();
    ChildDownloadCompleteSlot();
}

DownloadItem* DownloadItemDir::FindFirstActiveChildInPhase(DownloadItemInfo::TDownloadPhase aPhase)
{
    for (DownloadItem* child : std::as_const(iChildren)) {
        const DownloadItemInfo::TRunState state = child->RunState();
        if (child->DownloadPhase() == aPhase
            && (state == DownloadItemInfo::ERunningRunState || state == DownloadItemInfo::EInitialRunState))
            return child;
    }
    return nullptr;
}
