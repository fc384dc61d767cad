#ifndef CORVANTELIX_DOWNLOAD_H
#define CORVANTELIX_DOWNLOAD_H

#include "download/downloaditem.h"
#include "download/downloaditeminterface.h"
#include "download/downloadsessionqueue.h"
#include "download/downloadsettings.h"
#include "download/downloadstate.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>

class Session;
class SiteManager;

// One requested download: a remote file, or a remote folder with all below
// it, of one site. It owns the item tree and the one peer session its items
// share in turns, takes a new session when the old one is lost, and derives
// the state that the saved download list keeps.
class Download : public DownloadItemInterface, public DownloadSessionQueue, public DownloadSettings
{
    Q_OBJECT

public:
    Download(const QString& aRemotePath, SiteManager& aSiteManager, const QString& aDownloadPath, int aId);
    Download(const DownloadState& aState, SiteManager& aSiteManager, int aId);
    ~Download() override;

    quint64 TotalSize() const override;
    quint64 DownloadedSize() const override;
    QString LocalPath() const override;
    QString RemotePath() const override;
    int Status() const override;
    // The status shown for a root item's phase while no error stopped it.
    static int StatusOfPhase(DownloadItemInfo::TDownloadPhase aPhase);
    quint64 Speed() const override;
    bool Pause() override;
    bool Resume() override;
    bool Cancel(bool aDeleteFiles) override;
    int Id() const override;

    void QueueForSession(DownloadItem* aItem) override;
    void RemoveFromQueue(DownloadItem* aItem) override;
    void ReleaseSession(DownloadItem* aItem, Session* aSession) override;

    QString DownloadPath() override;
    bool IsKeptByAnotherDownload(const QString& aLocalPath) override;
    // Tells whether a local path lies in another listed download's tree.
    void SetKeptByAnotherDownload(std::function<bool(const QString&)> aCheck);

    void StartOrResume();
    bool AssignSession();
    void ReleaseSession();
    void AbortDownloadDueToError();
    DownloadState GetDownloadState() const;

    bool operator==(const Download& aOther) const;

    // Changes are reported at most once per interval (1000 ms by default).
    void SetReportInterval(int aMilliseconds);
    int ReportInterval() const;

signals:
    void DownloadComplete();
    void Error();
    void Cancelled();
    void DownloadStateChanged();

private slots:
    void SendChangedSignalTimerSlot();
    void DownloadChangedSlot();
    void PrepareCompleteSlot();
    void DownloadCompleteSlot();
    void DownloadErrorSlot(TErrorCode aErrorCode);
    void SessionConnectedSlot();
    void SessionDisconnectedSlot();
    void SessionErrorSlot();
    void SetDownloadState();

private:
    void Init(const QString& aRemotePath, const QString& aDownloadPath, DownloadState::TDownloadState aState);
    bool IsCurrentSession(QObject* aSender);
    // Stops listening to the session and lets the next StartOrResume take a
    // new one; a late signal of the old session then reaches nobody here.
    void ForgetSession();
    void DropSession();
    // Lets the items due after the holder send their first request now.
    void SendAheadFor(DownloadItem* aHolder);
    // A session was lost while aHolder held it: the third loss in a row on
    // the same item, without a byte of progress on it, fails that item.
    void CountLostSession(DownloadItem* aHolder);

    DownloadItem* iRootItem = nullptr;
    SiteManager& iSiteManager;
    QString iSiteName;
    QString iDownloadPath;
    bool iStarted = false;
    QPointer<Session> iSession;
    bool iSessionInUse = false;
    // The item that holds the session; tells a nested hand-out apart.
    DownloadItem* iSessionHolder = nullptr;
    QList<DownloadItem*> iSessionQueue;
    // Items whose first request went out ahead of their turn on iSession.
    QList<QPointer<DownloadItem>> iSentAhead;
    int iId;
    QTimer iChangedTimer;
    bool iChanged = false;
    // The local disk failed a write, which stops the whole download (every
    // other item would fail the same way); cleared when it is resumed.
    bool iStoppedByError = false;
    // The current session's login was accepted: a loss after it is the
    // friend's answer to what an item asked, not a refused login.
    bool iLoginAccepted = false;
    QPointer<DownloadItem> iLostHolder;
    quint64 iLostAtSize = 0;
    int iLostCount = 0;
    std::function<bool(const QString&)> iKeptByAnother;
    DownloadState::TDownloadState iDownloadState = DownloadState::EActiveDownloadState;
};

#endif
