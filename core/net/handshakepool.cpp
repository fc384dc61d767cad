#include "net/handshakepool.h"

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
} // namespace

HandshakePool::HandshakePool() : iMaxThreads(qMax(1, QThread::idealThreadCount() / 2)) {}

HandshakePool::~HandshakePool()
{
    {
        std::lock_guard<std::mutex> lock(iMutex);
        iStopping = true;
    }
    iStepQueued.notify_all();
    for (std::thread& thread : iThreads)
        thread.join();
}

void HandshakePool::Run(std::function<void()> aStep)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iSteps.push_back(std::move(aStep));
    // A thread more only when the idle ones cannot take every queued step.
    if (int(iSteps.size()) > iIdle && int(iThreads.size()) < iMaxThreads)
        iThreads.emplace_back([this] { Work(); });
    iStepQueued.notify_one();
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
        iStepQueued.wait(lock, [this] { return !iSteps.empty() || iStopping; });
        --iIdle;
        if (iSteps.empty())
            break;
        std::function<void()> step = std::move(iSteps.front());
        iSteps.pop_front();
        lock.unlock();
        step();
        lock.lock();
    }
    lock.unlock();
    // The TLS library frees a thread's own state (its error queue) from a
    // thread-exit hook; freed here, it is gone before join() returns.
    OPENSSL_thread_stop();
}
