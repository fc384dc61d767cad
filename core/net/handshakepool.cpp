#include "net/handshakepool.h"

#include <QDebug>
#include <QThread>

#include <cerrno>

#include <openssl/crypto.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Below the server thread: handshakes of newcomers take what CPU the
// established sessions leave.
const int KNiceIncrement = 10;
// Steps of one address at once: a flood from one address then gets so many
// handshakes a second (some hundreds) that the server thread's own share of
// each, the accept and the hand-overs, stays small beside its sessions.
const int KMaxStepsPerAddress = 2;
} // namespace

HandshakePool::HandshakePool()
    : iMaxThreads(qMax(1, QThread::idealThreadCount() / 2)), iStepsPerAddress(qBound(1, iMaxThreads / 2, KMaxStepsPerAddress))
{
}

HandshakePool::~HandshakePool()
{
    {
        std::lock_guard<std::mutex> lock(iMutex);
        iStopping = true;
    }
    iStepQueued.notify_all();
    for (std::thread& thread : iThreads)
        thread.join();
    // Steps held back for their address when the threads ended: each frees
    // the connection it was given.
    for (Step& step : iSteps)
        step.iRun();
}

void HandshakePool::Run(const QHostAddress& aFrom, std::function<void()> aStep)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iSteps.push_back(Step{aFrom, std::move(aStep)});
    // A thread more only when the idle ones cannot take every queued step.
    if (int(iSteps.size()) > iIdle && int(iThreads.size()) < iMaxThreads)
        iThreads.emplace_back([this] { Work(); });
    iStepQueued.notify_one();
}

std::deque<HandshakePool::Step>::iterator HandshakePool::NextStep()
{
    for (auto step = iSteps.begin(); step != iSteps.end(); ++step) {
        if (iRunning.value(step->iFrom) < iStepsPerAddress)
            return step;
    }
    if (!iSteps.empty() && !iHeldBack) {
        iHeldBack = true;
        qDebug() << "HandshakePool:" << iSteps.size()
                 << "handshake steps wait for their address's turn, first from"
                 << iSteps.front().iFrom.toString();
    }
    return iSteps.end();
}

void HandshakePool::Work()
{
    // Linux gives each thread its own nice value.
    const id_t thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, qMin(19, nice + KNiceIncrement));
    std::unique_lock<std::mutex> lock(iMutex);
    for (;;) {
        ++iIdle;
        auto next = iSteps.end();
        iStepQueued.wait(lock, [&] { return (next = NextStep()) != iSteps.end() || iStopping; });
        --iIdle;
        if (next == iSteps.end())
            break;
        Step step = std::move(*next);
        iSteps.erase(next);
        if (iSteps.empty())
            iHeldBack = false;
        ++iRunning[step.iFrom];
        lock.unlock();
        step.iRun();
        lock.lock();
        if (--iRunning[step.iFrom] == 0)
            iRunning.remove(step.iFrom);
    }
    lock.unlock();
    // The TLS library frees a thread's own state (its error queue) from a
    // thread-exit hook; freed here, it is gone before join() returns.
    OPENSSL_thread_stop();
}
