#include "download/download.h"

#include "download/downloaditemdir.h"
#include "download/downloaditemfile.h"
#include "log/transfertrace.h"
#include "serving/session.h"
#include "sites/sitemanager.h"

#include <QDebug>

namespace {
const int KReportInterval = 1000;
// Losses of the session in a row, on one item and without progress on it,
// that make the item fail: the friend refuses it by closing the link. A
// real lost link resumes by itself, since the site must be online again.
const int KLossesBeforeFailing = 3;
}

Download::Download(const QString& aRemotePath, SiteManager& aSiteManager, const QString& aDownloadPath, int aId)
    : iSiteManager(aSiteManager)
    , iId(aId)
{
    Init(aRemotePath, aDownloadPath, DownloadState::EActiveDownloadState);
}

Download::Download(const DownloadState& aState, SiteManager& aSiteManager, int aId)
    : iSiteManager(aSiteManager)
    , iId(aId)
{
    Init(aState.Path(), aState.DownloadPath(), aState.State());
}

void Download::Init(const QString& aRemotePath, const QString& aDownloadPath, DownloadState::TDownloadState aState)
{
    iDownloadPath = aDownloadPath;
    const QStringList elements = aRemotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    iSiteName = elements.isEmpty() ? QString() : elements.first();
    iSession = nullptr;
    iSessionInUse = false;
    iStarted = false;
    iDownloadState = aState;
    if (aRemotePath.endsWith(QLatin1Char('/')))
        iRootItem = new DownloadItemDir(*this, aRemotePath, *this);
    else
        iRootItem = new DownloadItemFile(*this, aRemotePath, *this);

    connect(&iChangedTimer, &QTimer::timeout, this, &Download::SendChangedSignalTimerSlot);
    iChangedTimer.start(KReportInterval);

    connect(iRootItem, &DownloadItem::Changed, this, &Download::DownloadChangedSlot);
    connect(iRootItem, &DownloadItem::RunStateChanged, this, &Download::SetDownloadState);
    connect(iRootItem, &DownloadItem::DownloadPhaseChanged, this, &Download::SetDownloadState);
    // Made once here rather than on every new session, so that one event of
    // the root item reaches each slot once.
    connect(iRootItem, &DownloadItem::PrepareComplete, this, &Download::PrepareCompleteSlot);
    connect(iRootItem, &DownloadItem::DownloadComplete, this, &Download::DownloadCompleteSlot);
    connect(iRootItem, &DownloadItem::DownloadError, this, &Download::DownloadErrorSlot);

    if (aState == DownloadState::EPausedDownloadState) {
        iRootItem->Pause();
        // Its row shows how far it got until a resume learns the rest.
        iRootItem->ReportLocalProgress();
    }
    else if (aState == DownloadState::ECompletedDownloadState)
        iRootItem->MarkAsComplete();
}

Download::~Download()
{
    // The session goes first, so that items giving it back while they are
    // deleted never hand it to a sibling that would then open its file.
    Session* session = iSession;
    ForgetSession();
    iSessionQueue.clear();
    iRootItem->disconnect(this);
    delete iRootItem;
    iRootItem = nullptr;
    if (session)
        session->Disconnect();
}

quint64 Download::TotalSize() const
{
    return iRootItem->TotalSize();
}

quint64 Download::DownloadedSize() const
{
    return iRootItem->DownloadedSize();
}

QString Download::LocalPath() const
{
    return iRootItem->LocalPath();
}

QString Download::RemotePath() const
{
    return iRootItem->RemotePath();
}

int Download::Status() const
{
    if (iRootItem->DownloadPhase() == DownloadItemInfo::ECompletedPhase)
        return ECompletedStatus;
    // A stopped download would otherwise keep showing the phase it stopped in,
    // and look as if it were still running.
    if (iStoppedByError)
        return EErrorStatus;
    if (iRootItem->RunState() == DownloadItemInfo::EPausedRunState)
        return EPausedStatus;
    // Failed items show only once nothing else runs or waits: until then
    // the download shows the progress of the rest.
    int going = 0;
    int failed = 0;
    iRootItem->CountOpenItems(going, failed);
    if (failed > 0 && going == 0)
        return EErrorStatus;
    return StatusOfPhase(iRootItem->DownloadPhase());
}

int Download::StatusOfPhase(DownloadItemInfo::TDownloadPhase aPhase)
{
    switch (aPhase) {
    case DownloadItemInfo::ENotStartedPhase:
        return ENotStartedStatus;
    case DownloadItemInfo::EPreparingPhase:
    case DownloadItemInfo::EPreparedPhase:
        return EPreparingStatus;
    case DownloadItemInfo::EDownloadingPhase:
    case DownloadItemInfo::EDownloadedPhase:
        return EDownloadingStatus;
    case DownloadItemInfo::EVerifyingPhase:
    case DownloadItemInfo::EVerifiedPhase:
        return EVerifyingStatus;
    case DownloadItemInfo::ERepairingPhase:
    case DownloadItemInfo::ERepairedPhase:
        return ERepairingStatus;
    case DownloadItemInfo::ECompletedPhase:
        return ECompletedStatus;
    }
    return ENotStartedStatus;
}

quint64 Download::Speed() const
{
    return iRootItem->DownloadSpeed();
}

bool Download::Pause()
{
    iRootItem->Pause();
    DropSession();
    return true;
}

bool Download::Resume()
{
    int going = 0;
    int failed = 0;
    iRootItem->CountOpenItems(going, failed);
    if (!iStoppedByError && failed == 0)
        return iRootItem->Resume();
    qDebug() << "Download::Resume - restarting" << failed << "failed items of" << RemotePath()
             << ", from what is on disk";
    iChanged = true;
    iLostHolder = nullptr;
    iLostCount = 0;
    if (iStoppedByError) {
        // A session a retry took meanwhile goes: an item restarted here must
        // not take it and fail again while the rest of the tree is stopped.
        iStoppedByError = false;
        DropSession();
    }
    bool restarted = iRootItem->RestartAfterError();
    // Paused by the user after the error.
    if (iRootItem->RunState() == DownloadItemInfo::EPausedRunState)
        restarted = iRootItem->Resume() || restarted;
    StartOrResume();
    return restarted;
}

bool Download::Cancel(bool aDeleteFiles)
{
    const bool result = iRootItem->Cancel(aDeleteFiles);
    DropSession();
    emit Cancelled();
    return result;
}

int Download::Id() const
{
    return iId;
}

QString Download::DownloadPath()
{
    return iDownloadPath;
}

bool Download::IsKeptByAnotherDownload(const QString& aLocalPath)
{
    return iKeptByAnother && iKeptByAnother(aLocalPath);
}

void Download::SetKeptByAnotherDownload(std::function<bool(const QString&)> aCheck)
{
    iKeptByAnother = std::move(aCheck);
}

DownloadState Download::GetDownloadState() const
{
    return DownloadState(RemotePath(), iDownloadPath, iDownloadState);
}

bool Download::operator==(const Download& aOther) const
{
    return iId == aOther.iId;
}

void Download::SetReportInterval(int aMilliseconds)
{
    iChangedTimer.start(aMilliseconds);
}

int Download::ReportInterval() const
{
    return iChangedTimer.interval();
}

void Download::StartOrResume()
{
    if (iStarted)
        return;
    qDebug() << "Download::StartOrResume - iSiteName:" << iSiteName;
    if (!iSiteManager.IsSiteOnline(iSiteName)) {
        qDebug() << " site offline";
        return;
    }
    qDebug() << " site online";
    Session* session = iSiteManager.RequestSession(iSiteName);
    if (!session) {
        qDebug() << " the site gave no session";
        return;
    }
    iStarted = true;
    iSession = session;
    iLoginAccepted = false;
    connect(session, &Session::LoginAccepted, this, [this, session] {
        if (session == iSession.data())
            iLoginAccepted = true;
    });
    connect(session, &Session::Disconnected, this, &Download::SessionDisconnectedSlot);
    connect(session, &Session::Error, this, &Download::SessionErrorSlot);
    if (session->IsConnected())
        SessionConnectedSlot();
    else
        connect(session, &Session::Connected, this, &Download::SessionConnectedSlot);
}

bool Download::IsCurrentSession(QObject* aSender)
{
    Session* session = qobject_cast<Session*>(aSender);
    if (!session || session == iSession.data())
        return true;
    qDebug() << " a signal of a session this download no longer uses, ignoring it";
    disconnect(session, nullptr, this, nullptr);
    return false;
}

void Download::SessionConnectedSlot()
{
    qDebug() << "Download::SessionConnectedSlot";
    if (!IsCurrentSession(sender()) || !iSession)
        return;
    iRootItem->StartOrResume();
    AssignSession();
}

void Download::QueueForSession(DownloadItem* aItem)
{
    if (iSessionQueue.contains(aItem))
        return;
    iSessionQueue.append(aItem);
    AssignSession();
}

void Download::RemoveFromQueue(DownloadItem* aItem)
{
    iSessionQueue.removeAll(aItem);
}

bool Download::AssignSession()
{
    qCDebug(transferTrace) << "Download::AssignSession, queue count:" << iSessionQueue.size();
    if (iSessionInUse) {
        qCDebug(transferTrace) << " session in use, abort";
        return false;
    }
    if (!iSession) {
        qCDebug(transferTrace) << " session is null, abort";
        return false;
    }
    // A request sent before the link is up is dropped unanswered, and the
    // item would wait for its answer forever.
    if (!iSession->IsConnected()) {
        qCDebug(transferTrace) << " session not connected yet, abort";
        return false;
    }
    // A snapshot: offering the session runs the item's work, which may
    // change the queue before it returns.
    const QList<DownloadItem*> queue = iSessionQueue;
    for (DownloadItem* item : queue) {
        if (!iSessionQueue.contains(item))
            continue;
        qCDebug(transferTrace) << "     assigning the session to:" << item->RemotePath();
        iSessionInUse = true;
        iSessionHolder = item;
        const bool taken = item->AssignSession(iSession);
        if (iSessionHolder != item) {
            // The item gave the session back inside its own work, and that
            // release already decided who has it now.
            return taken;
        }
        if (taken) {
            SendAheadFor(item);
            return true;
        }
        if (item->HoldsSession()) {
            // It took the session but found no work: taking it back hands it
            // on, so that two items never hold it at once.
            item->ReleaseSessionIfNeeded();
            return false;
        }
        iSessionInUse = false;
        iSessionHolder = nullptr;
        if (!iSession)
            return false;
    }
    qCDebug(transferTrace) << " noone wanted the session";
    return false;
}

void Download::SendAheadFor(DownloadItem* aHolder)
{
    // The session goes to the queued items in order, and each takes the
    // next answer on it as its own: so only the items right behind the
    // holder, without a gap, may ask ahead, each in its place.
    const int KMaxAhead = 32;
    int at = iSessionQueue.indexOf(aHolder);
    if (at < 0 || !iSession || !aHolder->LetsOthersAskAhead())
        return;
    for (int ahead = 0; ahead < KMaxAhead && ++at < iSessionQueue.size(); ++ahead) {
        DownloadItem* item = iSessionQueue.at(at);
        const DownloadItem::TAskedAhead asked = item->SendAheadOn(iSession);
        if (asked == DownloadItem::ENotAskedAhead)
            return;
        if (asked == DownloadItem::EAskedAheadNow)
            iSentAhead.append(item);
        // Getting ready to ask may have failed the item and with it dropped
        // the session.
        if (!iSession || iSessionHolder != aHolder)
            return;
    }
}

void Download::ReleaseSession(DownloadItem* aItem, Session* aSession)
{
    Q_UNUSED(aSession);
    qCDebug(transferTrace) << "     released the session from:" << aItem->RemotePath();
    RemoveFromQueue(aItem);
    if (aItem != iSessionHolder) {
        qCDebug(transferTrace) << " it did not hold the session";
        return;
    }
    iSessionInUse = false;
    iSessionHolder = nullptr;
    const DownloadItemInfo::TRunState state = aItem->RunState();
    if (state == DownloadItemInfo::EPausedRunState || state == DownloadItemInfo::EPausedDueToErrorRunState) {
        // Stopped in the middle of its work: the rest of its data may still
        // be on the way, and must never land in the next item's file.
        qDebug() << " given back by a stopped item, dropping the session";
        DropSession();
        return;
    }
    AssignSession();
}

void Download::ReleaseSession()
{
    DropSession();
}

void Download::ForgetSession()
{
    // What was asked ahead on this session will not be answered any more.
    for (const QPointer<DownloadItem>& item : std::as_const(iSentAhead)) {
        if (item)
            item->ForgetSentAhead();
    }
    iSentAhead.clear();
    if (iSession)
        disconnect(iSession.data(), nullptr, this, nullptr);
    iSession = nullptr;
    iStarted = false;
    iLoginAccepted = false;
    iSessionInUse = false;
    iSessionHolder = nullptr;
}

void Download::DropSession()
{
    Session* session = iSession;
    ForgetSession();
    if (session)
        session->Disconnect();
}

void Download::SessionDisconnectedSlot()
{
    qDebug() << "Download::SessionDisconnectedSlot";
    if (!IsCurrentSession(sender()))
        return;
    DownloadItem* holder = iLoginAccepted ? iSessionHolder : nullptr;
    AbortDownloadDueToError();
    CountLostSession(holder);
}

void Download::SessionErrorSlot()
{
    qDebug() << "Download::SessionErrorSlot";
    if (!IsCurrentSession(sender()))
        return;
    DownloadItem* holder = iLoginAccepted ? iSessionHolder : nullptr;
    AbortDownloadDueToError();
    CountLostSession(holder);
}

void Download::CountLostSession(DownloadItem* aHolder)
{
    if (!aHolder)
        return;
    const quint64 size = aHolder->DownloadedSize();
    if (aHolder == iLostHolder.data() && size == iLostAtSize) {
        ++iLostCount;
    } else {
        iLostHolder = aHolder;
        iLostAtSize = size;
        iLostCount = 1;
    }
    qDebug() << " the session was lost while" << aHolder->RemotePath() << "held it, at" << size << "bytes ("
             << iLostCount << "in a row)";
    if (iLostCount < KLossesBeforeFailing)
        return;
    iLostHolder = nullptr;
    iLostCount = 0;
    aHolder->AbortDueToError(EGeneralError, QStringLiteral("the friend closed the link %1 times in a row while this "
                                                           "item held it, without a byte of it arriving")
                                                .arg(KLossesBeforeFailing));
}

void Download::AbortDownloadDueToError()
{
    qDebug() << "Download::AbortDownloadDueToError";
    iSessionQueue.clear();
    ForgetSession();
    emit Error();
}

void Download::PrepareCompleteSlot()
{
    qDebug() << "Download::PrepareCompleteSlot";
}

void Download::DownloadCompleteSlot()
{
    qDebug() << "Download::DownloadCompleteSlot";
    ReleaseSession();
}

void Download::DownloadErrorSlot(TErrorCode aErrorCode)
{
    qDebug() << "Download::DownloadErrorSlot, errorcode:" << int(aErrorCode);
    iChanged = true;
    if (aErrorCode != EFileWriteError) {
        // One item failed and waits for resumedownload; the others go on.
        // A session it gave back stopped was dropped: take a new one now
        // rather than at the next retry.
        qDebug() << " download" << iId << RemotePath() << ": an item failed (see above), the others go on";
        int going = 0;
        int failed = 0;
        iRootItem->CountOpenItems(going, failed);
        if (!iSession && going > 0)
            QTimer::singleShot(0, this, &Download::StartOrResume);
        return;
    }
    qDebug() << " download" << iId << RemotePath()
             << "stopped: the local file could not be written (disk full?) - it waits for resumedownload";
    iStoppedByError = true;
    // The whole download stops, not only the item that failed: every item
    // below the root waits for resumedownload, so no retry or new session
    // sets any of them going again (a full disk would only fail the next).
    iSessionQueue.clear();
    iRootItem->Abort();
    ReleaseSession();
}

void Download::SetDownloadState()
{
    DownloadState::TDownloadState state = DownloadState::EActiveDownloadState;
    if (iRootItem->DownloadPhase() == DownloadItemInfo::ECompletedPhase)
        state = DownloadState::ECompletedDownloadState;
    else if (iRootItem->RunState() == DownloadItemInfo::EPausedRunState)
        state = DownloadState::EPausedDownloadState;
    if (state == iDownloadState)
        return;
    iDownloadState = state;
    emit DownloadStateChanged();
}

void Download::DownloadChangedSlot()
{
    iChanged = true;
}

void Download::SendChangedSignalTimerSlot()
{
    if (!iChanged)
        return;
    iChanged = false;
    emit Changed();
}
