#pragma once

#include <QHash>
#include <QHostAddress>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few worker threads for the steps of TLS handshakes of accepted
// connections. A step that answers a client's first flight makes a key share
// and signs with the server's RSA key, some milliseconds of CPU; on the
// server thread every such step would hold up every established session, so
// the steps run here and their results go back to the socket's thread.
// Threads start as steps arrive, up to one for every two cores, and run at a
// lower priority than the server thread, so that a flood of handshakes never
// takes the CPU that established sessions need. They are plain threads: a Qt
// thread would need a descriptor for its event loop, and floods come with
// descriptors running out.
//
// Only steps take a place: a connection that waits for its peer's next
// flight holds none, so peers that stop half way keep nobody out. Addresses
// take turns: each address with steps waiting has its own queue, and the
// next step is the first of the next address in the round, so a newcomer
// waits for one step of each other address at most, never for the backlog
// of a flood. One address runs steps on at most half the threads.
//
// The steps waiting are bounded in number. When the queue is full, a new
// step takes the place of the newest waiting step of the address that has
// the most waiting, whose refusal is then called; a step of that address
// itself is refused instead.
class HandshakePool
{
public:
    static constexpr int KDefaultMaxQueuedSteps = 1024;

    explicit HandshakePool(int aMaxQueuedSteps = KDefaultMaxQueuedSteps);
    // Refuses the steps still queued, then ends the threads.
    ~HandshakePool();

    HandshakePool(const HandshakePool&) = delete;
    HandshakePool& operator=(const HandshakePool&) = delete;

    int StepsPerAddress() const { return iStepsPerAddress; }
    int MaxThreads() const { return iMaxThreads; }
    int MaxQueuedSteps() const { return iMaxQueuedSteps; }

    // From any thread. Returns false when the step was refused at once (the
    // queue is full and its address holds the most); aRefused is not called
    // then. A step pushed out of the queue later gets aRefused instead of
    // running, on the thread that pushed it out.
    bool Run(const QHostAddress& aFrom, std::function<void()> aStep,
             std::function<void()> aRefused = {});

private:
    struct Step
    {
        std::function<void()> iRun;
        std::function<void()> iRefused;
    };
    struct Address
    {
        std::deque<Step> iSteps;
        int iRunning = 0;
    };

    // Takes the next step in the round whose address has a place left;
    // false when there is none.
    bool TakeNextStep(QHostAddress& aFrom, Step& aStep);
    // Removes the newest step of the address with the most waiting, for a
    // step of another address; false when aFrom is that address.
    bool MakeRoom(const QHostAddress& aFrom, Step& aPushedOut);
    void Work();

    std::mutex iMutex;
    std::condition_variable iStepQueued;
    QHash<QHostAddress, Address> iAddresses;
    // Addresses with steps waiting, in the order of their next turn.
    std::deque<QHostAddress> iRound;
    int iQueued = 0;
    // Whether steps waited for their address's place since the queue last
    // had none waiting: one debug line for each such episode.
    bool iHeldBack = false;
    // Whether steps were refused since the queue was last below its bound.
    bool iOverflowing = false;
    std::vector<std::thread> iThreads;
    int iIdle = 0;
    int iMaxThreads;
    int iStepsPerAddress;
    int iMaxQueuedSteps;
    bool iStopping = false;
};
