/*
 * Lends one session to one queued item at a time. Queueing, releasing and offering each end in
 * Assign, which does nothing while an item holds the session or there is none.
 */
#include "testsupport/testsessionqueue.h"

#include "download/downloaditem.h"

TestSessionQueue::TestSessionQueue(const QString& aFolder)
    : iFolder(aFolder)
{
}

void TestSessionQueue::QueueForSession(DownloadItem* aItem)
{
    if (!iQueue.contains(aItem))
        iQueue.append(aItem);
    Assign();
}

void TestSessionQueue::RemoveFromQueue(DownloadItem* aItem)
{
    iQueue.removeAll(aItem);
}

void TestSessionQueue::ReleaseSession(DownloadItem* aItem, Session*)
{
    iQueue.removeAll(aItem);
    iReleasedBy.append(aItem);
    if (iHolder == aItem)
        iHolder = nullptr;
    Assign();
}

QString TestSessionQueue::DownloadPath()
{
    return iFolder;
}

void TestSessionQueue::Offer(Session* aSession)
{
    iSession = aSession;
    Assign();
}

void TestSessionQueue::Assign()
{
    if (iHolder || !iSession)
        return;
    // The walk uses a copy, as an item may change iQueue from inside AssignSession.
    const QList<DownloadItem*> queue = iQueue;
    for (DownloadItem* item : queue) {
        iHolder = item;
        if (item->AssignSession(iSession))
            return;
        if (iHolder == item)
            iHolder = nullptr;
        // A nested call may already have given the session to another item.
        if (iHolder)
            return;
    }
}
