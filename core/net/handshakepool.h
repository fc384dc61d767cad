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
// flight holds none, so peers that stop half way keep nobody out. One peer
// address runs steps on at most half the threads; its further steps wait in
// the queue while those of other addresses go ahead.
class HandshakePool
{
public:
    HandshakePool();
    // Runs the steps still queued, then ends the threads.
    ~HandshakePool();

    HandshakePool(const HandshakePool&) = delete;
    HandshakePool& operator=(const HandshakePool&) = delete;

    int StepsPerAddress() const { return iStepsPerAddress; }

    // From any thread.
    void Run(const QHostAddress& aFrom, std::function<void()> aStep);

private:
    struct Step
    {
        QHostAddress iFrom;
        std::function<void()> iRun;
    };

    // The first queued step whose address has a place left, or end().
    std::deque<Step>::iterator NextStep();
    void Work();

    std::mutex iMutex;
    std::condition_variable iStepQueued;
    std::deque<Step> iSteps;
    QHash<QHostAddress, int> iRunning;
    // Whether steps waited for their address's place since the queue last
    // had none waiting: one debug line for each such episode.
    bool iHeldBack = false;
    std::vector<std::thread> iThreads;
    int iIdle = 0;
    int iMaxThreads;
    int iStepsPerAddress;
    bool iStopping = false;
};
