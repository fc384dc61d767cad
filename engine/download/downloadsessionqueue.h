#ifndef CORVANTELIX_DOWNLOADSESSIONQUEUE_H
#define CORVANTELIX_DOWNLOADSESSIONQUEUE_H

class DownloadItem;
class Session;

// How a download item borrows the one peer session of its download: the
// session goes to the items one at a time, in the order in which they asked.
class DownloadSessionQueue
{
public:
    virtual void QueueForSession(DownloadItem* aItem) = 0;
    virtual void RemoveFromQueue(DownloadItem* aItem) = 0;
    virtual void ReleaseSession(DownloadItem* aItem, Session* aSession) = 0;

protected:
    ~DownloadSessionQueue() = default;
};

#endif
