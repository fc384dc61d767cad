#include "download/downloaditem.h"

#include "download/downloadpathcheck.h"
#include "download/downloadsessionqueue.h"
#include "download/downloadsettings.h"
#include "log/transfertrace.h"
#include "protocol/response.h"
#include "serving/session.h"

#include <QDebug>

// Queue and settings are kept by reference and must outlive the item, whose destructor still calls
// the queue. The settings must be able to answer DownloadPath() already here.
DownloadItem::DownloadItem(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings)
    : iDownloadSessionQueue(aQueue)
    , iDownloadSettings(aSettings)
{
    iDownloadItemInfo.SetRemotePath(aRemotePath);
    iDownloadItemInfo.SetLocalPath(DownloadPathCheck::LocalPath(iDownloadSettings.DownloadPath(), aRemotePath));
    connect(&iDownloadItemInfo, &DownloadItemInfo::Changed, this, &DownloadItem::Changed);
    connect(&iDownloadItemInfo, &DownloadItemInfo::PhaseChanged, this, &DownloadItem::DownloadPhaseChanged);
}

DownloadItem::~DownloadItem()
{
    // Leave the queue first, so that giving the session back never offers it
    // to this half-destroyed item.
    iDownloadSessionQueue.RemoveFromQueue(this);
    ReleaseSessionIfNeeded();
}

// False for a refused offer, which leaves the item unchanged; otherwise the result of the phase
// work, during which the session may already have been given back.
bool DownloadItem::AssignSession(Session* aSession)
{
    qCDebug(transferTrace) << "DownloadItem::AssignSession remote path:" << RemotePath();
    if (RunState() != DownloadItemInfo::EWaitingForSessionRunState) {
        qDebug() << " got session but are not waiting for one so ignoring it, remote path:" << RemotePath();
        return false;
    }
    // Checked before the run state changes: an item never runs without a session.
    if (!aSession) {
        qDebug() << " offered a null session, ignoring it, remote path:" << RemotePath();
        return false;
    }
    iSession = aSession;
    connect(aSession, &Session::Disconnected, this, &DownloadItem::SessionDisconnectedSlot);
    // An error ends the link just as a disconnect does; without this the item
    // would keep a session that its site is about to delete.
    connect(aSession, &Session::Error, this, &DownloadItem::SessionDisconnectedSlot);
    // Set before the work starts, since StartPhaseWork may send a request at once and its answer
    // has to reach this item.
    aSession->SetResponseObserver(this);
    SetRunState(DownloadItemInfo::ERunningRunState);
    return StartPhaseWork();
}

bool DownloadItem::StartOrResume()
{
    qCDebug(transferTrace) << "DownloadItem::StartOrResume remote path:" << RemotePath();
    switch (RunState()) {
    case DownloadItemInfo::ERunningRunState:
        qCDebug(transferTrace) << " already in running state so aborting";
        break;
    case DownloadItemInfo::EWaitingForSessionRunState:
        if (!iSession) {
            qCDebug(transferTrace) << " in waiting for session state but still no session so making sure we are in queue and then aborting";
            WaitForSession();
            break;
        }
        SetRunState(DownloadItemInfo::ERunningRunState);
        StartPhaseWork();
        break;
    case DownloadItemInfo::EPausedRunState:
        qCDebug(transferTrace) << " in paused state so aborting";
        break;
    case DownloadItemInfo::EPausedDueToErrorRunState:
        qCDebug(transferTrace) << " in paused due to error state so aborting";
        break;
    case DownloadItemInfo::EInitialRunState:
        // Running comes first because StartPhaseWork does nothing in another state. A new folder
        // without a session goes from initial to running, then PrepareDownload calls
        // WaitForSession and it ends up waiting.
        SetRunState(DownloadItemInfo::ERunningRunState);
        StartPhaseWork();
        break;
    }
    return true;
}

DownloadItem::TAskedAhead DownloadItem::SendAheadOn(Session* aSession)
{
    Q_UNUSED(aSession);
    return ENotAskedAhead;
}

void DownloadItem::ForgetSentAhead()
{
}

bool DownloadItem::LetsOthersAskAhead() const
{
    return true;
}

bool DownloadItem::PrepareDownload()
{
    return SetPhase(DownloadItemInfo::EPreparingPhase);
}

bool DownloadItem::Download()
{
    return true;
}

bool DownloadItem::Verify()
{
    return SetPhase(DownloadItemInfo::EVerifyingPhase);
}

DownloadItemInfo::TDownloadPhase DownloadItem::DownloadPhase() const
{
    return iDownloadItemInfo.Phase();
}

DownloadItemInfo::TRunState DownloadItem::RunState() const
{
    return iDownloadItemInfo.RunState();
}

// The receiver owns the response, so an override must free it too, as the folder item does with a
// unique_ptr.
void DownloadItem::ReceivedResponse(Response* aResponse)
{
    qDebug() << "DownloadItem::ReceivedResponse";
    delete aResponse;
}

// Emits no DownloadError, unlike AbortDueToError, so a caller stopping a whole tree gets no error
// signal back from here.
void DownloadItem::Abort()
{
    // Stopped before the session goes back, so that the download drops a
    // session that may still carry this item's data instead of handing it on.
    SetRunState(DownloadItemInfo::EPausedDueToErrorRunState);
    ReleaseSessionIfNeeded();
}

void DownloadItem::MarkAsComplete()
{
    CompleteDownload();
}

quint64 DownloadItem::TotalSize() const
{
    return iDownloadItemInfo.TotalSize();
}

quint64 DownloadItem::DownloadedSize() const
{
    return iDownloadItemInfo.DownloadedSize();
}

QString DownloadItem::RemotePath() const
{
    return iDownloadItemInfo.RemotePath();
}

QString DownloadItem::LocalPath() const
{
    return iDownloadItemInfo.LocalPath();
}

quint64 DownloadItem::DownloadSpeed() const
{
    if (DownloadPhase() != DownloadItemInfo::EDownloadingPhase || !iSession)
        return 0;
    const int speed = iSession->ReceiveSpeed();
    // A negative speed would wrap to a huge unsigned number: -1 counts as 0 here.
    return speed > 0 ? quint64(speed) : 0;
}

bool DownloadItem::Pause()
{
    qDebug() << "Pause download:" << RemotePath();
    // A failed item stays failed, so that a resume still restarts it as one
    // (asking its size anew) rather than going on where it stopped.
    if (RunState() == DownloadItemInfo::EPausedDueToErrorRunState)
        return true;
    return SetRunState(DownloadItemInfo::EPausedRunState);
}

bool DownloadItem::Resume()
{
    return false;
}

bool DownloadItem::Cancel(bool aDeleteFiles)
{
    Q_UNUSED(aDeleteFiles);
    return true;
}

bool DownloadItem::RestartAfterError()
{
    if (RunState() != DownloadItemInfo::EPausedDueToErrorRunState)
        return false;
    qDebug() << "DownloadItem::RestartAfterError remote path:" << RemotePath();
    SetRunState(DownloadItemInfo::ERunningRunState);
    return StartPhaseWork();
}

void DownloadItem::ReportLocalProgress()
{
}

void DownloadItem::CountOpenItems(int& aGoing, int& aFailed) const
{
    if (DownloadPhase() == DownloadItemInfo::ECompletedPhase)
        return;
    switch (RunState()) {
    case DownloadItemInfo::EPausedDueToErrorRunState:
        ++aFailed;
        break;
    case DownloadItemInfo::EPausedRunState:
        break;
    default:
        ++aGoing;
        break;
    }
}

// Only the step from paused to running starts work here; callers coming from another state call
// StartPhaseWork themselves. That work may change the state again: a resumed folder without a
// session is already waiting when the outer RunStateChanged goes out.
bool DownloadItem::SetRunState(DownloadItemInfo::TRunState aState)
{
    const DownloadItemInfo::TRunState old = RunState();
    iDownloadItemInfo.SetRunState(aState);
    if (aState == DownloadItemInfo::EPausedRunState)
        ReleaseSessionIfNeeded();
    bool result = true;
    if (aState == DownloadItemInfo::ERunningRunState && old == DownloadItemInfo::EPausedRunState)
        result = StartPhaseWork();
    emit RunStateChanged();
    return result;
}

bool DownloadItem::SetPhase(DownloadItemInfo::TDownloadPhase aPhase)
{
    const DownloadItemInfo::TDownloadPhase current = DownloadPhase();
    if (aPhase != current && int(aPhase) != int(current) + 1) {
        qDebug() << "DownloadItem::SetPhase Aborting due to phase out of sync, DownloadPhase():" << int(current)
                 << " aPhase:" << int(aPhase) << " run state:" << int(RunState());
        AbortDueToError(EGeneralError, QStringLiteral("its steps came out of order"));
        return false;
    }
    iDownloadItemInfo.SetPhase(aPhase);
    qCDebug(transferTrace) << "DownloadItem::SetPhase: " << int(aPhase) << " remote path:" << RemotePath();
    if (aPhase == DownloadItemInfo::EPreparedPhase || aPhase == DownloadItemInfo::EDownloadedPhase)
        ReleaseSessionIfNeeded();
    if (aPhase == DownloadItemInfo::EPreparedPhase) {
        SetPhase(DownloadItemInfo::EDownloadingPhase);
        StartPhaseWork();
    }
    return true;
}

bool DownloadItem::StartPhaseWork()
{
    qCDebug(transferTrace) << "DownloadItem::StartPhaseWork";
    // Not being allowed to work now is no failure, hence true; false is left for phases without
    // work and for work that failed.
    if (RunState() != DownloadItemInfo::ERunningRunState) {
        qCDebug(transferTrace) << " not in running state so aborting";
        return true;
    }
    switch (DownloadPhase()) {
    case DownloadItemInfo::ENotStartedPhase:
    case DownloadItemInfo::EPreparingPhase:
        return PrepareDownload();
    case DownloadItemInfo::EPreparedPhase:
    case DownloadItemInfo::EDownloadingPhase:
        return Download();
    default:
        return false;
    }
}

void DownloadItem::WaitForSession()
{
    if (iSession)
        return;
    qCDebug(transferTrace) << " waiting for session";
    // The state must change before queueing, because AssignSession refuses an item that isn't
    // waiting, and the queue may offer a session at once.
    SetRunState(DownloadItemInfo::EWaitingForSessionRunState);
    iDownloadSessionQueue.QueueForSession(this);
}

void DownloadItem::ReleaseSessionIfNeeded()
{
    if (!iSession)
        return;
    Session* session = iSession;
    // Forgotten before the download hands the session on, which may run
    // another item's work (and even come back here) before it returns.
    iSession = nullptr;
    // Cleared before the session is handed on; doing it afterwards would wipe out the observer
    // that the next holder sets in AssignSession.
    session->SetResponseObserver(nullptr);
    disconnect(session, nullptr, this, nullptr);
    iDownloadSessionQueue.ReleaseSession(this, session);
}

void DownloadItem::AbortDueToError(TErrorCode aError, const QString& aCause)
{
    qDebug() << "DownloadItem::AbortDueToError:" << int(aError);
    qDebug() << " failed:" << RemotePath() << "-"
             << (aCause.isEmpty() ? QStringLiteral("the item refused to go on (see above)") : aCause);
    SetRunState(DownloadItemInfo::EPausedDueToErrorRunState);
    ReleaseSessionIfNeeded();
    // It takes no session again until it is restarted, also when it failed
    // while it waited for one.
    iDownloadSessionQueue.RemoveFromQueue(this);
    emit DownloadError(aError);
}

void DownloadItem::CompleteDownload()
{
    // Set directly, without the one-step check of SetPhase, so that MarkAsComplete can finish a
    // restored item from whatever phase it is in.
    iDownloadItemInfo.SetPhase(DownloadItemInfo::ECompletedPhase);
    ReleaseSessionIfNeeded();
    emit DownloadComplete();
}

QString DownloadItem::GetDownloadPath() const
{
    return LocalPath();
}

void DownloadItem::SessionDisconnectedSlot()
{
    qDebug() << "DownloadItem::SessionDisconnectedSlot remote path:" << RemotePath();
    Session* session = qobject_cast<Session*>(sender());
    if (session && session != iSession.data()) {
        // A late signal of a session this item gave back already.
        qDebug() << " not the session this item holds, ignoring it";
        disconnect(session, nullptr, this, nullptr);
        return;
    }
    // A lost session isn't returned through ReleaseSession, as nobody else could use it. The
    // pointer must be null before WaitForSession, which otherwise returns without queueing. The
    // phase is kept, so the next session repeats its work.
    if (iSession) {
        iSession->SetResponseObserver(nullptr);
        disconnect(iSession.data(), nullptr, this, nullptr);
    }
    iSession = nullptr;
    WaitForSession();
}

QString DownloadItem::PathBelowSite() const
{
    const QString remote = RemotePath();
    // The search starts at 1 to skip the leading slash. In /siteA/docs/report.pdf it finds index
    // 6, and the rest from there is the result; /siteA has no second slash and gives /.
    const int slash = remote.indexOf(QLatin1Char('/'), 1);
    return slash < 0 ? QStringLiteral("/") : remote.mid(slash);
}
