#include "net/admissionqueue.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QtTest>

#include <vector>

// The queue of connections waiting for admission: what expires first, which
// connection makes room, and that its cost does not grow with its size.
class TestAdmissionQueue : public QObject
{
    Q_OBJECT

private slots:
    void expiresInDeadlineOrder();
    void roomComesFromTheMostCrowdedAddress_data();
    void roomComesFromTheMostCrowdedAddress();
    void costPerConnectionStaysFlat();
};

namespace {

QHostAddress Address(int aIndex)
{
    return QHostAddress(quint32(0x7f000000 + 0x10000 + aIndex));
}

// Distinct keys; the queue never touches the objects.
QObject* Key(int aIndex)
{
    return reinterpret_cast<QObject*>(quintptr(aIndex + 1) * 16);
}

// Keys are compared as numbers: a failed comparison of object pointers
// would have the test framework read the objects' names.
quintptr Id(QObject* aKey)
{
    return quintptr(aKey);
}

} // namespace

void TestAdmissionQueue::expiresInDeadlineOrder()
{
    AdmissionQueue queue;
    QCOMPARE(queue.NextDeadline(), qint64(-1));
    queue.Add(Key(0), Address(0), 300);
    queue.Add(Key(1), Address(1), 100);
    queue.Add(Key(2), Address(0), 200);
    queue.Add(Key(3), Address(1), 100);
    QVERIFY(queue.Remove(Key(3)));
    QVERIFY(!queue.Remove(Key(3)));
    // A socket that became a session keeps its deadline.
    queue.Replace(Key(1), Key(10));
    // So does one whose handshake went on.
    queue.Touch(Key(2));
    queue.Touch(Key(99));
    QCOMPARE(queue.NextDeadline(), qint64(100));
    QCOMPARE(Id(queue.TakeExpired(99)), Id(nullptr));
    QCOMPARE(Id(queue.TakeExpired(250)), Id(Key(10)));
    QCOMPARE(Id(queue.TakeExpired(250)), Id(Key(2)));
    QCOMPARE(Id(queue.TakeExpired(250)), Id(nullptr));
    QCOMPARE(queue.Size(), 1);
    QCOMPARE(queue.CountFrom(Address(0)), 1);
    QCOMPARE(queue.CountFrom(Address(1)), 0);
    QCOMPARE(queue.NextDeadline(), qint64(300));
}

void TestAdmissionQueue::roomComesFromTheMostCrowdedAddress_data()
{
    // Connections in the order accepted, as address indexes, those whose
    // handshake then went on, in order, and those whose handshake is done
    // (by position); then the address that must give room and its oldest
    // connection (by position).
    QTest::addColumn<QList<int>>("accepted");
    QTest::addColumn<QList<int>>("wentOn");
    QTest::addColumn<QList<int>>("handshaken");
    QTest::addColumn<int>("crowdedest");
    QTest::addColumn<int>("oldest");
    QTest::newRow("one address holds the most") << QList<int>{1, 2, 2, 3, 2} << QList<int>{} << QList<int>{} << 2 << 1;
    QTest::newRow("a tie goes to the older crowd") << QList<int>{4, 5, 5, 4} << QList<int>{} << QList<int>{} << 4 << 0;
    QTest::newRow("a single connection") << QList<int>{7} << QList<int>{} << QList<int>{} << 7 << 0;
    // A newcomer whose handshake is done, among strangers that stopped half
    // way, one from each address.
    QTest::newRow("of one each, a half-done handshake goes first")
        << QList<int>{1, 2, 3} << QList<int>{} << QList<int>{0} << 2 << 1;
    QTest::newRow("more still count first") << QList<int>{1, 1, 2} << QList<int>{} << QList<int>{0} << 1 << 0;
    QTest::newRow("of finished ones, the older") << QList<int>{1, 2} << QList<int>{} << QList<int>{0, 1} << 1 << 0;
    // A newcomer accepted before a crowd of strangers that send nothing: its
    // handshake going on keeps it from being the oldest.
    QTest::newRow("of one each, the longest silent goes first")
        << QList<int>{1, 2, 3} << QList<int>{0} << QList<int>{} << 2 << 1;
    QTest::newRow("within an address, the longest silent goes first")
        << QList<int>{1, 1, 2} << QList<int>{0} << QList<int>{} << 1 << 1;
    QTest::newRow("the latest to go on is the newest")
        << QList<int>{1, 2, 3} << QList<int>{1, 0} << QList<int>{} << 3 << 2;
}

void TestAdmissionQueue::roomComesFromTheMostCrowdedAddress()
{
    QFETCH(QList<int>, accepted);
    QFETCH(QList<int>, wentOn);
    QFETCH(QList<int>, handshaken);
    QFETCH(int, crowdedest);
    QFETCH(int, oldest);
    AdmissionQueue queue;
    QCOMPARE(queue.Crowdedest(), QHostAddress());
    // Deadlines unordered: the oldest is the one accepted first.
    for (int i = 0; i < accepted.size(); ++i)
        queue.Add(Key(i), Address(accepted.at(i)), 1000 - i * 7 % 5);
    for (int i : wentOn)
        queue.Touch(Key(i));
    for (int i : handshaken)
        queue.Replace(Key(i), Key(i));
    QCOMPARE(queue.Crowdedest(), Address(crowdedest));
    QCOMPARE(Id(queue.OldestFrom(Address(crowdedest))), Id(Key(oldest)));
    QCOMPARE(Id(queue.OldestFrom(Address(99))), Id(nullptr));
}

namespace {

// Nanoseconds per connection to add them all, remove every other one, and
// let the rest expire: the life of a crowd that waited for admission.
double NanosecondsPerConnection(int aCount)
{
    AdmissionQueue queue;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < aCount; ++i)
        queue.Add(Key(i), Address(i % 1000), i);
    for (int i = 0; i < aCount; i += 2)
        queue.Remove(Key(i));
    int expired = 0;
    while (queue.TakeExpired(aCount))
        ++expired;
    const qint64 elapsed = clock.nsecsElapsed();
    return expired == aCount / 2 ? double(elapsed) / aCount : -1;
}

} // namespace

void TestAdmissionQueue::costPerConnectionStaysFlat()
{
    // The best of a few rounds, against the noise of a busy machine.
    double small = 1e18;
    double large = 1e18;
    for (int round = 0; round < 3; ++round) {
        small = qMin(small, NanosecondsPerConnection(1000));
        large = qMin(large, NanosecondsPerConnection(32000));
    }
    QVERIFY(small > 0 && large > 0);
    // Growing with their number (a search through all of them per step)
    // would make each of 32 times as many cost about 32 times as much.
    QVERIFY2(large < 6 * small,
             qPrintable(QStringLiteral("%1 ns per connection among 1000, %2 among 32000")
                            .arg(small)
                            .arg(large)));
}

QTEST_GUILESS_MAIN(TestAdmissionQueue)
#include "tst_admissionqueue.moc"
