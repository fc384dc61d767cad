#include "net/readinesshub.h"

#include <QtTest>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// The per-thread hub that watches socket descriptors through one epoll set:
// what it reports, that an event read for a closed descriptor reaches nobody,
// that a hang-up nobody waits for does not wake the thread for ever, and that
// a handler may end the last watch, which deletes the hub under it.
class TestReadinessHub : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatIsWanted_data();
    void reportsWhatIsWanted();
    void eventOfAClosedDescriptorReachesNobody();
    void hangUpNobodyWaitsForLeavesTheThreadIdle();
    void handlerMayEndTheLastWatch();
};

namespace {

// Both ends of a connected pair of local stream sockets, closed at the end.
struct Pair
{
    int fd[2] = {-1, -1};
    Pair() { QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd) == 0); }
    ~Pair() { Close(0), Close(1); }
    void Close(int aEnd)
    {
        if (fd[aEnd] >= 0)
            ::close(fd[aEnd]);
        fd[aEnd] = -1;
    }
    void Send() const { QCOMPARE(::write(fd[1], "x", 1), ssize_t(1)); }
};

// What a handler was called with.
struct Calls
{
    int readable = 0;
    int writable = 0;
    std::function<void()> onCall;
};

void Record(void* aCalls, bool aReadable, bool aWritable)
{
    Calls& calls = *static_cast<Calls*>(aCalls);
    calls.readable += aReadable ? 1 : 0;
    calls.writable += aWritable ? 1 : 0;
    if (calls.onCall)
        calls.onCall();
}

qint64 ThreadCpuMs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

} // namespace

void TestReadinessHub::reportsWhatIsWanted_data()
{
    QTest::addColumn<bool>("wantReadable");
    QTest::addColumn<bool>("wantWritable");
    QTest::addColumn<bool>("peerSends");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("writable");
    QTest::newRow("readable, nothing sent") << true << false << false << false << false;
    QTest::newRow("readable, sent") << true << false << true << true << false;
    QTest::newRow("writable") << false << true << false << false << true;
    QTest::newRow("both, sent") << true << true << true << true << true;
    QTest::newRow("nothing, sent") << false << false << true << false << false;
}

void TestReadinessHub::reportsWhatIsWanted()
{
    QFETCH(bool, wantReadable);
    QFETCH(bool, wantWritable);
    QFETCH(bool, peerSends);
    QFETCH(bool, readable);
    QFETCH(bool, writable);

    Pair pair;
    Calls calls;
    ReadinessHub* hub = ReadinessHub::ForThisThread();
    QVERIFY(hub);
    const quint64 id = hub->Watch(pair.fd[0], Record, &calls);
    QVERIFY(id != 0);
    // Watched for something first, then for what the row wants: a watch
    // for nothing must keep quiet also while the descriptor is still in the set.
    QVERIFY(hub->Want(id, true, false));
    QVERIFY(hub->Want(id, wantReadable, wantWritable));
    if (peerSends)
        pair.Send();
    const bool any = readable || writable;
    if (any)
        QTRY_VERIFY_WITH_TIMEOUT(calls.readable + calls.writable > 0, 5000);
    else
        QTest::qWait(100);
    QCOMPARE(calls.readable > 0, readable);
    QCOMPARE(calls.writable > 0, writable);
    hub->Unwatch(id);
}

void TestReadinessHub::eventOfAClosedDescriptorReachesNobody()
{
    // Both readable in the same turn; whichever handler runs first closes
    // the other's descriptor and watches a new one that gets its number.
    Pair first;
    Pair second;
    first.Send();
    second.Send();
    Calls calls[2];
    Calls reused;
    ReadinessHub* hub = ReadinessHub::ForThisThread();
    QVERIFY(hub);
    quint64 ids[2] = {0, 0};
    Pair* pairs[2] = {&first, &second};
    std::unique_ptr<Pair> replacement;
    quint64 reusedId = 0;
    int reusedNumber = -1;
    for (int i = 0; i < 2; ++i) {
        ids[i] = hub->Watch(pairs[i]->fd[0], Record, &calls[i]);
        calls[i].onCall = [&, i, other = 1 - i] {
            char byte;
            QCOMPARE(::read(pairs[i]->fd[0], &byte, 1), ssize_t(1));
            if (replacement)
                return;
            hub->Unwatch(ids[other]);
            const int number = pairs[other]->fd[0];
            pairs[other]->Close(0);
            replacement = std::make_unique<Pair>();
            reusedNumber = replacement->fd[0] == number ? number : -1;
            reusedId = hub->Watch(replacement->fd[0], Record, &reused);
            hub->Want(reusedId, true, false);
        };
        QVERIFY(hub->Want(ids[i], true, false));
    }
    QTRY_VERIFY_WITH_TIMEOUT(replacement != nullptr, 5000);
    QTest::qWait(50);
    QVERIFY2(reusedNumber >= 0, "the system did not reuse the closed descriptor's number");
    hub->Unwatch(reusedId);
    hub->Unwatch(calls[0].readable ? ids[0] : ids[1]);
    QCOMPARE(calls[0].readable + calls[1].readable, 1);
    QCOMPARE(reused.readable, 0);
}

void TestReadinessHub::hangUpNobodyWaitsForLeavesTheThreadIdle()
{
    Pair pair;
    Calls calls;
    ReadinessHub* hub = ReadinessHub::ForThisThread();
    QVERIFY(hub);
    const quint64 id = hub->Watch(pair.fd[0], Record, &calls);
    QVERIFY(hub->Want(id, true, false));
    QVERIFY(hub->Want(id, false, false));
    // A hang-up is reported whatever a descriptor is watched for; left in
    // the set, it would make the event loop spin.
    pair.Close(1);
    const qint64 cpuBefore = ThreadCpuMs();
    QTest::qWait(500);
    const qint64 cpu = ThreadCpuMs() - cpuBefore;
    QVERIFY2(cpu < 150, qPrintable(QStringLiteral("%1 ms of CPU in 500 ms").arg(cpu)));
    QCOMPARE(calls.readable + calls.writable, 0);
    // Watched again, the hang-up shows.
    QVERIFY(hub->Want(id, true, false));
    QTRY_VERIFY_WITH_TIMEOUT(calls.readable > 0, 5000);
    hub->Unwatch(id);
}

void TestReadinessHub::handlerMayEndTheLastWatch()
{
    Pair pairs[3];
    Calls calls[3];
    ReadinessHub* hub = ReadinessHub::ForThisThread();
    QVERIFY(hub);
    std::vector<quint64> ids;
    for (int i = 0; i < 3; ++i) {
        pairs[i].Send();
        ids.push_back(hub->Watch(pairs[i].fd[0], Record, &calls[i]));
    }
    // The first handler called ends every watch; the hub goes with the last,
    // while it still dispatches the other events it read.
    for (int i = 0; i < 3; ++i) {
        calls[i].onCall = [&] {
            for (const quint64 id : ids)
                hub->Unwatch(id);
            ids.clear();
        };
        QVERIFY(hub->Want(ids[std::size_t(i)], true, false));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ids.empty(), 5000);
    QTest::qWait(50);
    QCOMPARE(calls[0].readable + calls[1].readable + calls[2].readable, 1);
    // A new one is made for the next watch.
    ReadinessHub* next = ReadinessHub::ForThisThread();
    QVERIFY(next);
    QCOMPARE(next->WatchCount(), 0);
    calls[0].onCall = nullptr;
    const int before = calls[0].readable;
    const quint64 id = next->Watch(pairs[0].fd[0], Record, &calls[0]);
    QVERIFY(next->Want(id, true, false));
    QTRY_VERIFY_WITH_TIMEOUT(calls[0].readable > before, 5000);
    next->Unwatch(id);
}

QTEST_GUILESS_MAIN(TestReadinessHub)
#include "tst_readinesshub.moc"
