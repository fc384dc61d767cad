#pragma once

#include <QHash>
#include <QObject>

#include <cstdint>

class QSocketNotifier;

// Watches the descriptors of one thread's sockets through one epoll
// instance, which the event loop polls as a single descriptor. A turn of the
// event loop then costs the same however many connections wait for their
// peers, and watching a descriptor or changing what it is watched for makes
// no object of the event loop's own: at most one system call, none when the
// interest does not change.
//
// Watching is level-triggered, like a socket notifier: a descriptor that
// stays ready is reported again at the next turn. Each watch has an id of
// its own, never reused, so an event read for a descriptor that was closed
// meanwhile (and perhaps reused) reaches nobody.
//
// A thread's hub exists while something on it is watched, and is deleted
// with its last watch.
class ReadinessHub : public QObject
{
public:
    // Called with the events that are ready and still wanted.
    using Handler = void (*)(void* aContext, bool aReadable, bool aWritable);

    // The calling thread's hub, made on first use; nullptr when no epoll
    // instance can be had (out of descriptors).
    static ReadinessHub* ForThisThread();

    // Watches aFd for nothing yet; 0 when that failed.
    quint64 Watch(int aFd, Handler aHandler, void* aContext);
    // What aId is watched for from now on; false when the system refused.
    bool Want(quint64 aId, bool aReadable, bool aWritable);
    // Before the descriptor is closed. The hub may be deleted by this call.
    void Unwatch(quint64 aId);

    int WatchCount() const { return int(m_watches.size()); }

private:
    struct Entry
    {
        int fd = -1;
        Handler handler = nullptr;
        void* context = nullptr;
        // Events the descriptor is in the epoll set for; 0: not in it.
        uint32_t events = 0;
        // Events the owner waits for. When that is none, the descriptor is
        // taken out of the set at its next event only, since epoll reports
        // hang-ups and errors whatever a descriptor is watched for.
        uint32_t wanted = 0;
    };

    explicit ReadinessHub(int aEpollFd);
    ~ReadinessHub() override;
    void Dispatch();
    // Brings the epoll set in line with what aEntry is wanted for.
    bool Apply(quint64 aId, Entry& aEntry);
    void DeleteIfUnused();

    int m_epollFd;
    QSocketNotifier* m_notifier;
    QHash<quint64, Entry> m_watches;
    quint64 m_nextId = 1;
    // Dispatches under way: a handler may run a nested event loop.
    int m_dispatching = 0;
};
