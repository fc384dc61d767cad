#ifndef CORVANTELIX_DOWNLOADITEM_H
#define CORVANTELIX_DOWNLOADITEM_H

#include "download/downloaditeminfo.h"
#include "serving/responseobserver.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

class DownloadSessionQueue;
class DownloadSettings;
class Response;
class Session;

// Why an item stopped with an error.
enum TErrorCode
{
    EFileWriteError = 1,
    EGeneralError = 2
};
Q_DECLARE_METATYPE(TErrorCode)

// One remote file or folder of a download. Its phase only moves forward; its
// run state says whether it may work now. It works only while it holds its
// download's one session, which the items of a download take in turns.
class DownloadItem : public QObject, public ResponseObserver
{
    Q_OBJECT

public:
    DownloadItem(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings);
    ~DownloadItem() override;

    virtual bool AssignSession(Session* aSession);
    virtual bool StartOrResume();
    virtual bool PrepareDownload();
    virtual bool Download();
    virtual bool Verify();
    virtual DownloadItemInfo::TDownloadPhase DownloadPhase() const;
    virtual DownloadItemInfo::TRunState RunState() const;
    void ReceivedResponse(Response* aResponse) override;
    virtual void Print(int aIndent) = 0;
    virtual void Abort();
    virtual void MarkAsComplete();
    virtual quint64 TotalSize() const;
    virtual quint64 DownloadedSize() const;
    virtual QString RemotePath() const;
    virtual QString LocalPath() const;
    virtual quint64 DownloadSpeed() const;
    virtual bool Pause();
    virtual bool Resume();
    virtual bool Cancel(bool aDeleteFiles);
    // Lets an item stopped by an error work again in its phase; false when
    // it was not stopped by one.
    virtual bool RestartAfterError();
    // Takes what lies on disk as the downloaded size, for an item restored
    // without having asked the peer anything; the base item has nothing.
    virtual void ReportLocalProgress();
    // What is left of the tree: items still running or waiting, and items
    // stopped by an error (complete and paused ones count as neither).
    virtual void CountOpenItems(int& aGoing, int& aFailed) const;

    bool SetRunState(DownloadItemInfo::TRunState aState);
    bool SetPhase(DownloadItemInfo::TDownloadPhase aPhase);
    bool StartPhaseWork();
    void WaitForSession();
    void ReleaseSessionIfNeeded();
    // Stops this item alone; aCause says why in words, for the debug log.
    void AbortDueToError(TErrorCode aError, const QString& aCause = QString());
    void CompleteDownload();
    QString GetDownloadPath() const;

    // Whether this item holds its download's session right now.
    bool HoldsSession() const { return !iSession.isNull(); }
    // Sends, on the session that another item holds, the request that this
    // waiting item would send first when its turn comes, so that the answer
    // is on its way by then. The base item has no such request.
    enum TAskedAhead
    {
        ENotAskedAhead,
        EAskedAheadNow,
        EAskedAheadBefore
    };
    virtual TAskedAhead SendAheadOn(Session* aSession);
    // The request sent ahead will never be answered (its link is gone).
    virtual void ForgetSentAhead();
    // Whether, while this item holds the session, the peer answers all it
    // asked for before it answers anything asked later, so that the items
    // behind it may ask ahead. Not so while a file streams in many parts.
    virtual bool LetsOthersAskAhead() const;

signals:
    void DownloadComplete();
    void DownloadError(TErrorCode aError);
    void DownloadPaused();
    void PrepareComplete();
    void Paused();
    void Resumed();
    void RunStateChanged();
    void DownloadPhaseChanged();
    void Changed();

public slots:
    void SessionDisconnectedSlot();

protected:
    // The remote path without its site element, as the peer names it:
    // /siteA/docs/report.pdf is /docs/report.pdf, /siteA/ is /.
    QString PathBelowSite() const;

    DownloadSessionQueue& iDownloadSessionQueue;
    // Borrowed from the download while held; the site owns and deletes it,
    // so a guarded pointer never outlives it.
    QPointer<Session> iSession;
    DownloadSettings& iDownloadSettings;
    DownloadItemInfo iDownloadItemInfo;
};

#endif
