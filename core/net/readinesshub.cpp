#include "net/readinesshub.h"

#include <QSocketNotifier>

#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

namespace {
// Events taken from the kernel per turn of the event loop; the rest stay
// ready and come at the next turn.
const int KEventsPerTurn = 128;

thread_local ReadinessHub* t_hub = nullptr;
} // namespace

ReadinessHub* ReadinessHub::ForThisThread()
{
    if (!t_hub) {
        const int fd = ::epoll_create1(EPOLL_CLOEXEC);
        if (fd < 0)
            return nullptr;
        t_hub = new ReadinessHub(fd);
    }
    return t_hub;
}

ReadinessHub::ReadinessHub(int aEpollFd)
    : m_epollFd(aEpollFd), m_notifier(new QSocketNotifier(aEpollFd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &ReadinessHub::Dispatch);
}

ReadinessHub::~ReadinessHub()
{
    if (t_hub == this)
        t_hub = nullptr;
    delete m_notifier;
    ::close(m_epollFd);
}

quint64 ReadinessHub::Watch(int aFd, Handler aHandler, void* aContext)
{
    if (aFd < 0)
        return 0;
    const quint64 id = m_nextId++;
    m_watches.insert(id, Entry{aFd, aHandler, aContext, 0, 0});
    return id;
}

bool ReadinessHub::Want(quint64 aId, bool aReadable, bool aWritable)
{
    const auto found = m_watches.find(aId);
    if (found == m_watches.end())
        return false;
    Entry& entry = *found;
    entry.wanted = (aReadable ? uint32_t(EPOLLIN) : 0u) | (aWritable ? uint32_t(EPOLLOUT) : 0u);
    // Watched for nothing, the descriptor stays in the set until an event
    // comes for it: a connection whose handshake step runs elsewhere is
    // mostly watched again before its peer sends anything.
    if (entry.wanted == 0 || entry.wanted == entry.events)
        return true;
    return Apply(aId, entry);
}

bool ReadinessHub::Apply(quint64 aId, Entry& aEntry)
{
    epoll_event event{};
    event.events = aEntry.wanted;
    event.data.u64 = aId;
    int result;
    if (aEntry.wanted == 0)
        result = ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, aEntry.fd, &event);
    else if (aEntry.events == 0)
        result = ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, aEntry.fd, &event);
    else
        result = ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, aEntry.fd, &event);
    if (result != 0 && aEntry.wanted != 0)
        return false;
    aEntry.events = aEntry.wanted;
    return true;
}

void ReadinessHub::Unwatch(quint64 aId)
{
    const auto found = m_watches.find(aId);
    if (found == m_watches.end())
        return;
    if (found->events != 0)
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, found->fd, nullptr);
    m_watches.erase(found);
    DeleteIfUnused();
}

void ReadinessHub::DeleteIfUnused()
{
    if (m_watches.isEmpty() && m_dispatching == 0)
        delete this;
}

void ReadinessHub::Dispatch()
{
    epoll_event events[KEventsPerTurn];
    int count;
    do {
        count = ::epoll_wait(m_epollFd, events, KEventsPerTurn, 0);
    } while (count < 0 && errno == EINTR);
    ++m_dispatching;
    for (int i = 0; i < count; ++i) {
        const quint64 id = events[i].data.u64;
        // Each handler may close or watch any descriptor, this one too.
        const auto found = m_watches.constFind(id);
        if (found == m_watches.cend())
            continue;
        if (found->wanted == 0) {
            // Left in the set when it was last watched for nothing.
            Apply(id, *m_watches.find(id));
            continue;
        }
        const Entry entry = *found;
        // A hang-up or an error ends what waits for either direction.
        const uint32_t ready = events[i].events & (EPOLLERR | EPOLLHUP)
                                   ? entry.wanted
                                   : events[i].events & entry.wanted;
        const bool readable = ready & EPOLLIN;
        const bool writable = ready & EPOLLOUT;
        if (readable || writable)
            entry.handler(entry.context, readable, writable);
    }
    --m_dispatching;
    DeleteIfUnused();
}
