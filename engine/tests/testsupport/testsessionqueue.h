#ifndef CORVANTELIX_TESTSESSIONQUEUE_H
#define CORVANTELIX_TESTSESSIONQUEUE_H

#include "download/downloadsessionqueue.h"
#include "download/downloadsettings.h"

#include <QList>
#include <QString>

class DownloadItem;
class Session;

// Stands in for a download when items are tested alone: hands one session
// to the queued items in turn and records who gave it back.
class TestSessionQueue : public DownloadSessionQueue, public DownloadSettings
{
public:
    explicit TestSessionQueue(const QString& aFolder);

    void QueueForSession(DownloadItem* aItem) override;
    void RemoveFromQueue(DownloadItem* aItem) override;
    void ReleaseSession(DownloadItem* aItem, Session* aSession) override;
    QString DownloadPath() override;

    // Makes the session available and offers it to the queue.
    void Offer(Session* aSession);

    QString iFolder;
    Session* iSession = nullptr;
    DownloadItem* iHolder = nullptr;
    QList<DownloadItem*> iQueue;
    QList<DownloadItem*> iReleasedBy;

private:
    void Assign();
};

#endif
