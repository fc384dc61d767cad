#include <QHostAddress>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/handshakepool.h"

// The pool that runs handshake steps: one peer address never takes every
// thread, steps held back for their address run once a place is free,
// addresses take turns, and the queue is bounded at the crowd's expense.
class TestHandshakePool : public QObject
{
    Q_OBJECT

private slots:
    void oneAddressLeavesRoomForOthers();
    void threadsAreHalfTheCores();
    void newcomerWaitsOneTurnPerAddress();
    void fullQueuePushesOutTheCrowd();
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
    // Opens the gate when a failed check leaves the test early.
    struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.Open(); }
    };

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

namespace {

QHostAddress Address(int aIndex)
{
    return QHostAddress(quint32(0x7f000000 + 0x10000 + aIndex));
}

// Holds every thread of the pool on the gate, each with a step of its own
// address; returns once all of them run.
bool OccupyThreads(HandshakePool& aPool, Gate& aGate, int aFirstAddress)
{
    // One at a time, so that none waits in a queue that may be small.
    for (int i = 0; i < aPool.MaxThreads(); ++i) {
        aPool.Run(Address(aFirstAddress + i), [&aGate] { aGate.Pass(); });
        if (!QTest::qWaitFor([&] { return aGate.running == i + 1; }, 5000))
            return false;
    }
    return true;
}

} // namespace

void TestHandshakePool::threadsAreHalfTheCores()
{
    if (QThread::idealThreadCount() < 2)
        QSKIP("needs two cores or more");
    const int expected = QThread::idealThreadCount() / 2;
    Gate gate;
    {
        HandshakePool pool;
        Gate::OpenAtEnd opener{gate};
        // Steps of many addresses, more than there are cores: only half the
        // cores run them, the server thread keeps the rest.
        const int steps = 2 * QThread::idealThreadCount();
        for (int i = 0; i < steps; ++i)
            pool.Run(Address(i), [&gate] { gate.Pass(); });
        QTRY_COMPARE_WITH_TIMEOUT(gate.running.load(), expected, 5000);
        QTest::qWait(200);
        QCOMPARE(gate.mostRunning.load(), expected);
        QCOMPARE(pool.MaxThreads(), expected);
        gate.Open();
        QTRY_COMPARE_WITH_TIMEOUT(gate.done.load(), steps, 10000);
    }
}

void TestHandshakePool::newcomerWaitsOneTurnPerAddress()
{
    const int addresses = 40;
    const int stepsEach = 10;
    Gate gate;
    std::atomic<int> served{0};
    std::atomic<int> newcomerTurn{-1};
    {
        HandshakePool pool;
        Gate::OpenAtEnd opener{gate};
        QVERIFY(OccupyThreads(pool, gate, 1000));
        // A backlog from a flood of many addresses, queued before the newcomer.
        for (int step = 0; step < stepsEach; ++step) {
            for (int address = 0; address < addresses; ++address)
                QVERIFY(pool.Run(Address(address), [&served] { ++served; }));
        }
        QVERIFY(pool.Run(QHostAddress(QStringLiteral("127.0.0.1")),
                         [&] { newcomerTurn = served++; }));
        gate.Open();
        QTRY_COMPARE_WITH_TIMEOUT(served.load(), addresses * stepsEach + 1, 10000);
    }
    // One step of each address goes first at most, never the whole backlog.
    QVERIFY2(newcomerTurn >= 0 && newcomerTurn <= addresses + QThread::idealThreadCount(),
             qPrintable(QString::number(newcomerTurn.load())));
}

void TestHandshakePool::fullQueuePushesOutTheCrowd()
{
    const int bound = 8;
    Gate gate;
    std::atomic<int> crowdRan{0};
    std::atomic<int> crowdRefused{0};
    std::atomic<bool> newcomerRan{false};
    {
        HandshakePool pool(bound);
        Gate::OpenAtEnd opener{gate};
        QCOMPARE(pool.MaxQueuedSteps(), bound);
        QVERIFY(OccupyThreads(pool, gate, 1000));
        const QHostAddress crowd = Address(1);
        const auto crowdStep = [&] {
            return pool.Run(crowd, [&crowdRan] { ++crowdRan; }, [&crowdRefused] { ++crowdRefused; });
        };
        for (int i = 0; i < bound; ++i)
            QVERIFY(crowdStep());
        // Full: the crowd's own step is refused at once...
        QVERIFY(!crowdStep());
        QCOMPARE(crowdRefused.load(), 0);
        // ...and a newcomer's takes the place of the crowd's newest.
        QVERIFY(pool.Run(Address(2), [&newcomerRan] { newcomerRan = true; },
                         [] { QFAIL("the newcomer's step was refused"); }));
        QCOMPARE(crowdRefused.load(), 1);
        gate.Open();
        QTRY_VERIFY_WITH_TIMEOUT(newcomerRan.load(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(crowdRan.load(), bound - 1, 10000);
    }
    QCOMPARE(crowdRefused.load(), 1);
}

QTEST_GUILESS_MAIN(TestHandshakePool)
#include "tst_handshakepool.moc"
