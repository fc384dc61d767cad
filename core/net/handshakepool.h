#pragma once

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
class HandshakePool
{
public:
    HandshakePool();
    // Runs the steps still queued, then ends the threads.
    ~HandshakePool();

    HandshakePool(const HandshakePool&) = delete;
    HandshakePool& operator=(const HandshakePool&) = delete;

    // From any thread.
    void Run(std::function<void()> aStep);

private:
    void Work();

    std::mutex iMutex;
    std::condition_variable iStepQueued;
    std::deque<std::function<void()>> iSteps;
    std::vector<std::thread> iThreads;
    int iIdle = 0;
    int iMaxThreads;
    bool iStopping = false;
};
