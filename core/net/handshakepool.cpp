#include "net/handshakepool.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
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

HandshakePool::HandshakePool(int aMaxQueuedSteps)
    : iMaxThreads(qMax(1, QThread::idealThreadCount() / 2)),
      iStepsPerAddress(qBound(1, iMaxThreads / 2, KMaxStepsPerAddress)),
      iMaxQueuedSteps(qMax(1, aMaxQueuedSteps))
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
    // Steps still waiting when the threads ended: each frees the connection
    // it was given.
    for (Address& address : iAddresses) {
        for (Step& step : address.iSteps) {
            if (step.iRefused)
                step.iRefused();
        }
    }
}

bool HandshakePool::Run(const QHostAddress& aFrom, std::function<void()> aStep,
                        std::function<void()> aRefused)
{
    Step pushedOut;
    bool runnable = false;
    {
        std::lock_guard<std::mutex> lock(iMutex);
        if (iQueued >= iMaxQueuedSteps && !MakeRoom(aFrom, pushedOut))
            return false;
        Address& address = iAddresses[aFrom];
        if (address.iSteps.empty())
            iRound.push_back(aFrom);
        address.iSteps.push_back(Step{std::move(aStep), std::move(aRefused)});
        ++iQueued;
        // A thread more only when the idle ones cannot take every queued step.
        if (iQueued > iIdle && int(iThreads.size()) < iMaxThreads)
            iThreads.emplace_back([this] { Work(); });
        // A step that must wait for its address's running ones is taken by
        // the thread that ends one of those; waking another would be in vain.
        runnable = address.iRunning + int(address.iSteps.size()) <= iStepsPerAddress;
    }
    if (runnable)
        iStepQueued.notify_one();
    if (pushedOut.iRefused)
        pushedOut.iRefused();
    return true;
}

bool HandshakePool::MakeRoom(const QHostAddress& aFrom, Step& aPushedOut)
{
    auto most = iRound.end();
    int mostSteps = 0;
    for (auto address = iRound.begin(); address != iRound.end(); ++address) {
        const int steps = int(iAddresses.value(*address).iSteps.size());
        if (steps > mostSteps) {
            mostSteps = steps;
            most = address;
        }
    }
    const int own = int(iAddresses.value(aFrom).iSteps.size());
    if (!iOverflowing) {
        iOverflowing = true;
        qDebug() << "HandshakePool:" << iQueued
                 << "handshake steps wait, refusing steps of the addresses that have the most";
    }
    if (most == iRound.end() || own >= mostSteps)
        return false;
    const QHostAddress from = *most;
    Address& address = iAddresses[from];
    aPushedOut = std::move(address.iSteps.back());
    address.iSteps.pop_back();
    --iQueued;
    if (address.iSteps.empty()) {
        iRound.erase(most);
        if (address.iRunning == 0)
            iAddresses.remove(from);
    }
    return true;
}

bool HandshakePool::TakeNextStep(QHostAddress& aFrom, Step& aStep)
{
    for (auto next = iRound.begin(); next != iRound.end(); ++next) {
        Address& address = iAddresses[*next];
        if (address.iRunning >= iStepsPerAddress)
            continue;
        aFrom = *next;
        aStep = std::move(address.iSteps.front());
        address.iSteps.pop_front();
        ++address.iRunning;
        --iQueued;
        iRound.erase(next);
        // Its next step waits for the turn of every other address.
        if (!address.iSteps.empty())
            iRound.push_back(aFrom);
        if (iQueued == 0)
            iHeldBack = false;
        if (iQueued < iMaxQueuedSteps / 2)
            iOverflowing = false;
        return true;
    }
    if (iQueued > 0 && !iHeldBack) {
        iHeldBack = true;
        qDebug() << "HandshakePool:" << iQueued
                 << "handshake steps wait for their address's turn, first from"
                 << iRound.front().toString();
    }
    return false;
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
        QHostAddress from;
        Step step;
        bool taken = false;
        iStepQueued.wait(lock, [&] { return (taken = TakeNextStep(from, step)) || iStopping; });
        --iIdle;
        if (!taken)
            break;
        lock.unlock();
        step.iRun();
        step = Step();
        lock.lock();
        Address& address = iAddresses[from];
        // A place of this address is free: a step held back for it may go.
        const bool freesAStep = !address.iSteps.empty();
        if (--address.iRunning == 0 && address.iSteps.empty())
            iAddresses.remove(from);
        if (freesAStep)
            iStepQueued.notify_one();
    }
    lock.unlock();
    // The TLS library frees a thread's own state (its error queue) from a
    // thread-exit hook; freed here, it is gone before join() returns.
    OPENSSL_thread_stop();
}
