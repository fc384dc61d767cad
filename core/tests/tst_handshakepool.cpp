#include <QHostAddress>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/handshakepool.h"

// The pool that runs handshake steps: one peer address never takes every
// thread, and steps held back for their address run once a place is free.
class TestHandshakePool : public QObject
{
    Q_OBJECT

private slots:
    void oneAddressLeavesRoomForOthers();
};

namespace {

// Steps that stay on their thread until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};

    void Pass()
    {
        const int now = ++running;
        for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
        }
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
        --running;
        ++done;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

void TestHandshakePool::oneAddressLeavesRoomForOthers()
{
    if (QThread::idealThreadCount() < 4)
        QSKIP("needs a pool of two threads or more");
    Gate gate;
    std::atomic<bool> otherRan{false};
    {
        HandshakePool pool;
        const QHostAddress crowd(QStringLiteral("127.0.0.2"));
        const int steps = 4 * pool.StepsPerAddress();
        for (int i = 0; i < steps; ++i)
            pool.Run(crowd, [&gate] { gate.Pass(); });
        pool.Run(QHostAddress(QStringLiteral("127.0.0.3")), [&otherRan] { otherRan = true; });
        // The other address's step runs while the crowd's are all held up.
        QTRY_VERIFY_WITH_TIMEOUT(otherRan, 5000);
        QCOMPARE(gate.done.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(gate.mostRunning.load(), pool.StepsPerAddress(), 5000);
        gate.Open();
        QTRY_COMPARE_WITH_TIMEOUT(gate.done.load(), steps, 10000);
        QCOMPARE(gate.mostRunning.load(), pool.StepsPerAddress());
    }
}

QTEST_GUILESS_MAIN(TestHandshakePool)
#include "tst_handshakepool.moc"
