/*
 * Tests file and folder download items without a network. An item queues itself with a
 * TestSessionQueue, is offered a session that never connects, and then gets the peer's answers
 * straight from the test through ReceivedResponse(). The tests compare phase, run state, signals,
 * queue and the files written below a temporary folder. Nothing here waits for an event loop: an
 * item has to react within the call that hands it an answer.
 */
#include "download/downloaditemdir.h"
#include "download/downloaditemfile.h"
#include "protocol/dirresponse.h"
#include "protocol/filecrcresponse.h"
#include "protocol/fileinfo.h"
#include "protocol/fileinforesponse.h"
#include "protocol/filepartresponse.h"
#include "protocol/message.h"
#include "serving/filesharemanager.h"
#include "serving/session.h"
#include "testsupport/testdata.h"
#include "testsupport/testsessionqueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {
// A session that never connects: what the items send is dropped, and the
// tests hand them the peer's answers directly.
struct Fixture
{
    // The members are built in the order they are declared: the session needs shares and the queue
    // needs the path of dir. Tests declare their items after the fixture, so the items are
    // destroyed first and can still reach the queue from their destructors.
    Fixture()
        : session(shares)
        , queue(dir.path() + QStringLiteral("/dl/"))
    {
    }

    // Maps a path below the download folder to the disk, without a leading slash: the remote
    // "/site/docs/a.bin" is Local("site/docs/a.bin"). An empty argument gives the download folder
    // itself, which the fixture does not create; some tests rely on that to show that nothing was
    // written.
    QString Local(const QString& aRelative) const { return dir.path() + QStringLiteral("/dl/") + aRelative; }

    QTemporaryDir dir;
    FileShareManager shares;
    Session session;
    TestSessionQueue queue;
};

// The name is taken as it is, unchecked, so that tests can build listings with names such as "..".
FileInfo Entry(const QString& aName, quint64 aSize, KFileType aType = EFile)
{
    FileInfo info;
    info.SetName(aName);
    info.SetSize(aSize);
    info.SetFileType(aType);
    return info;
}

// Creates the missing parent folders first. A failed QVERIFY here records the failure but returns
// only from this helper, so the calling test goes on.
void WriteFile(const QString& aPath, const QByteArray& aData)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(aData);
}

// Brings a file item to where it has asked the peer for its size.
void StartPreparing(Fixture& aFixture, DownloadItem& aItem)
{
    // Starting only puts the item in the queue; the offer then gives it the session, and with that
    // it enters the preparing phase. Folder items come through here as well and then wait for
    // their listing instead of a size.
    aItem.StartOrResume();
    aFixture.queue.Offer(&aFixture.session);
    QCOMPARE(aItem.DownloadPhase(), DownloadItemInfo::EPreparingPhase);
    QCOMPARE(aItem.RunState(), DownloadItemInfo::ERunningRunState);
}
}

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once for each row, with a new fixture each time.
class TestDownloadItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void setPhaseFollowsTheForwardRule_data();
    void setPhaseFollowsTheForwardRule();
    void pausedItemDeclinesTheSession();
    void destroyedItemLeavesTheQueue();

    void fileItemCompletesOnlyAtTheReportedSize_data();
    void fileItemCompletesOnlyAtTheReportedSize();
    void fileItemRefusesAFileThePeerDoesNotHave_data();
    void fileItemRefusesAFileThePeerDoesNotHave();
    void fileItemNeverWritesThroughALink_data();
    void fileItemNeverWritesThroughALink();
    void fileItemCancelKeepsOrRemovesTheFile_data();
    void fileItemCancelKeepsOrRemovesTheFile();

    void dirItemRefusesHostileListings_data();
    void dirItemRefusesHostileListings();
    void dirItemQueuesChildrenInListingOrder();
    void dirItemWithoutEntriesCompletes();
    void itemMarkedCompleteReportsWhatIsOnDisk_data();
    void itemMarkedCompleteReportsWhatIsOnDisk();
    void dirItemFollowsItsLowestChild_data();
    void dirItemFollowsItsLowestChild();
    void dirItemRefusesAListingThatFillsItsMessage_data();
    void dirItemRefusesAListingThatFillsItsMessage();
};

void TestDownloadItems::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariant, so the error type has to be known to the
    // meta-type system before a test reads it back with value<TErrorCode>().
    qRegisterMetaType<TErrorCode>();
}

// Each row is a phase requested from an item that is in EPreparingPhase. Repeating the phase or
// going one step on is accepted; a skip or a step back is refused and leaves the phase alone.
void TestDownloadItems::setPhaseFollowsTheForwardRule_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("expectedPhase");

    QTest::newRow("same phase again") << int(DownloadItemInfo::EPreparingPhase) << true
                                      << int(DownloadItemInfo::EPreparingPhase);
    // The phase read afterwards is one further than the one requested, because a folder item goes
    // on from prepared to downloading within the same call.
    QTest::newRow("one step forward") << int(DownloadItemInfo::EPreparedPhase) << true
                                      << int(DownloadItemInfo::EDownloadingPhase);
    QTest::newRow("two steps forward") << int(DownloadItemInfo::EDownloadingPhase) << false
                                       << int(DownloadItemInfo::EPreparingPhase);
    QTest::newRow("backwards") << int(DownloadItemInfo::ENotStartedPhase) << false
                               << int(DownloadItemInfo::EPreparingPhase);
}

void TestDownloadItems::setPhaseFollowsTheForwardRule()
{
    QFETCH(int, phase);
    QFETCH(bool, accepted);
    QFETCH(int, expectedPhase);

    Fixture fixture;
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    StartPreparing(fixture, item);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);

    QCOMPARE(item.SetPhase(DownloadItemInfo::TDownloadPhase(phase)), accepted);
    QCOMPARE(int(item.DownloadPhase()), expectedPhase);
    QCOMPARE(errors.count(), accepted ? 0 : 1);
    // A refused phase is more than a false return: the item reports a general error, stops in the
    // error state and gives its session back for others to use.
    if (!accepted) {
        QCOMPARE(errors.first().first().value<TErrorCode>(), EGeneralError);
        QCOMPARE(item.RunState(), DownloadItemInfo::EPausedDueToErrorRunState);
        QVERIFY(!item.HoldsSession());
    }
}

// The first item was queued ahead of the second. Once it is paused, a single offer has to pass it
// by and reach the second, or one paused item would block all those behind it.
void TestDownloadItems::pausedItemDeclinesTheSession()
{
    Fixture fixture;
    DownloadItemFile first(fixture.queue, QStringLiteral("/site/a"), fixture.queue);
    DownloadItemFile second(fixture.queue, QStringLiteral("/site/b"), fixture.queue);
    first.StartOrResume();
    second.StartOrResume();
    first.Pause();

    fixture.queue.Offer(&fixture.session);

    QVERIFY(!first.HoldsSession());
    QCOMPARE(first.RunState(), DownloadItemInfo::EPausedRunState);
    QVERIFY(second.HoldsSession());
    QCOMPARE(second.DownloadPhase(), DownloadItemInfo::EPreparingPhase);
}

// The item lives on the heap so that it can be deleted while the queue still exists. If its
// destructor left the pointer in iQueue, the offer below would hand the session to a deleted
// object.
void TestDownloadItems::destroyedItemLeavesTheQueue()
{
    Fixture fixture;
    auto* item = new DownloadItemFile(fixture.queue, QStringLiteral("/site/a"), fixture.queue);
    item->StartOrResume();
    QCOMPARE(fixture.queue.iQueue.size(), 1);
    delete item;
    QVERIFY(fixture.queue.iQueue.isEmpty());
    fixture.queue.Offer(&fixture.session);
    QVERIFY(!fixture.queue.iHolder);
}

// Completion needs the right byte count and, once parts have been requested, the end marker as
// well. "existing" is the local content before the start; a null array means that there is no
// local file.
void TestDownloadItems::fileItemCompletesOnlyAtTheReportedSize_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<quint64>("remoteSize");
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<bool>("endMarker");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("expected");
    // The error the item stops with, 0 for none.
    QTest::addColumn<int>("error");

    using Parts = QList<QByteArray>;
    QTest::newRow("whole file in two parts") << QByteArray() << quint64(6) << Parts{"abc", "def"} << true << true
                                             << QByteArray("abcdef") << 0;
    // Only the rest is sent: 3 bytes on disk and 3 received make the announced 6, so the part must
    // be appended and not written from the start.
    QTest::newRow("continues after what is local") << QByteArray("abc") << quint64(6) << Parts{"def"} << true << true
                                                   << QByteArray("abcdef") << 0;
    // With 3 of 6 bytes the marker is an error, but the bytes received so far stay on disk.
    QTest::newRow("end marker before the whole file") << QByteArray() << quint64(6) << Parts{"abc"} << true << false
                                                      << QByteArray("abc") << int(EGeneralError);
    // All 6 bytes are there, yet the item neither completes nor fails: it goes on waiting for the
    // marker.
    QTest::newRow("no end marker") << QByteArray() << quint64(6) << Parts{"abc", "def"} << false << false
                                   << QByteArray("abcdef") << 0;
    // More than the size is the friend's doing, never the disk's: nothing
    // of the part that goes past it is written.
    QTest::newRow("a part past the announced size") << QByteArray() << quint64(4) << Parts{"ab", "cdef"} << true
                                                    << false << QByteArray("ab") << int(EGeneralError);
    // The file already has its 4 bytes when "ef" arrives. The extra part turns the download into
    // an error, and the marker that follows must not complete it after all.
    QTest::newRow("a part after the whole file") << QByteArray() << quint64(4) << Parts{"abcd", "ef"} << true << false
                                                 << QByteArray("abcd") << int(EGeneralError);
    // 6 local bytes equal the announced 6, so the size answer alone completes the item, with no
    // part and no marker.
    QTest::newRow("local file already whole") << QByteArray("abcdef") << quint64(6) << Parts{} << false << true
                                              << QByteArray("abcdef") << 0;
    // 8 local bytes against 6 announced cannot be continued. The item stops with an error and
    // leaves the local file uncut.
    QTest::newRow("local file longer than the remote one") << QByteArray("abcdefgh") << quint64(6) << Parts{} << false
                                                           << false << QByteArray("abcdefgh") << int(EGeneralError);
    QTest::newRow("empty remote file") << QByteArray() << quint64(0) << Parts{} << false << true << QByteArray("")
                                       << 0;
}

void TestDownloadItems::fileItemCompletesOnlyAtTheReportedSize()
{
    QFETCH(QByteArray, existing);
    QFETCH(quint64, remoteSize);
    QFETCH(QList<QByteArray>, parts);
    QFETCH(bool, endMarker);
    QFETCH(bool, complete);
    QFETCH(QByteArray, expected);
    QFETCH(int, error);

    Fixture fixture;
    const QString local = fixture.Local(QStringLiteral("site/docs/a.bin"));
    // Tests for null, not for empty, so a row could also start from an existing file of length
    // zero by giving QByteArray("").
    if (!existing.isNull())
        WriteFile(local, existing);

    DownloadItemFile item(fixture.queue, QStringLiteral("/site/docs/a.bin"), fixture.queue);
    QSignalSpy completed(&item, &DownloadItem::DownloadComplete);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);
    StartPreparing(fixture, item);
    item.ReceivedResponse(new FileInfoResponse(Entry(QStringLiteral("a.bin"), remoteSize)));
    // Later parts and the marker are delivered even when an earlier part has stopped the item, so
    // it also has to cope with answers that arrive after its error.
    for (const QByteArray& part : parts)
        item.ReceivedResponse(new FilePartResponse(part));
    if (endMarker)
        item.ReceivedResponse(new FileCRCResponse(QList<quint16>{123}, 50000));

    QCOMPARE(item.DownloadPhase() == DownloadItemInfo::ECompletedPhase, complete);
    QCOMPARE(completed.count(), complete ? 1 : 0);
    QCOMPARE(ReadAll(local), expected);
    // The downloaded size counts what is on disk, including bytes from before the start: 6 in the
    // row that continues "abc", and 8 in the row whose local file is too long.
    QCOMPARE(item.DownloadedSize(), quint64(expected.size()));
    // Exactly one error for a failed row: answers that come after the first error must not raise
    // another.
    QCOMPARE(errors.count(), error ? 1 : 0);
    if (error)
        QCOMPARE(errors.first().first().value<TErrorCode>(), TErrorCode(error));
    if (complete)
        QVERIFY(!item.HoldsSession());
}

void TestDownloadItems::fileItemRefusesAFileThePeerDoesNotHave_data()
{
    QTest::addColumn<FileInfo>("entry");
    // A default entry is what a peer sends for a path it does not have, as ScriptedPeer does.
    QTest::newRow("missing or unpublished") << FileInfo();
    // The name fits and the size is plausible, so only the type tells the item that this is not a
    // file.
    QTest::newRow("a folder") << Entry(QStringLiteral("a.bin"), 4096, EDir);
}

void TestDownloadItems::fileItemRefusesAFileThePeerDoesNotHave()
{
    QFETCH(FileInfo, entry);

    Fixture fixture;
    DownloadItemFile item(fixture.queue, QStringLiteral("/site/docs/a.bin"), fixture.queue);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);
    QSignalSpy completed(&item, &DownloadItem::DownloadComplete);
    StartPreparing(fixture, item);

    item.ReceivedResponse(new FileInfoResponse(entry));

    QCOMPARE(errors.count(), 1);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(item.RunState(), DownloadItemInfo::EPausedDueToErrorRunState);
    QVERIFY(item.DownloadPhase() != DownloadItemInfo::ECompletedPhase);
    // Not even the download folder may exist: the answer has to be judged before any folder is
    // created for the file.
    QVERIFY(!QFileInfo::exists(fixture.Local(QString())));
}

// Each row puts something other than a plain folder or file at a place on the path to "site/a.bin"
// before the download starts.
void TestDownloadItems::fileItemNeverWritesThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("site folder links outside") << QStringLiteral("folder link");
    QTest::newRow("local file links outside") << QStringLiteral("file link");
    QTest::newRow("dangling link in the path") << QStringLiteral("dangling link");
    QTest::newRow("local file is a FIFO") << QStringLiteral("fifo");
}

void TestDownloadItems::fileItemNeverWritesThroughALink()
{
    QFETCH(QString, kind);

    Fixture fixture;
    const QString outside = fixture.dir.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    // This file is the bait: it has the name that the item downloads, so a write that followed the
    // folder link or the file link would end up in it.
    WriteFile(outside + QStringLiteral("/a.bin"), "keep");
    QVERIFY(QDir().mkpath(fixture.Local(QString())));
    if (kind == QLatin1String("folder link")) {
        QVERIFY(QFile::link(outside, fixture.Local(QStringLiteral("site"))));
    } else if (kind == QLatin1String("file link")) {
        QVERIFY(QDir().mkpath(fixture.Local(QStringLiteral("site"))));
        QVERIFY(QFile::link(outside + QStringLiteral("/a.bin"), fixture.Local(QStringLiteral("site/a.bin"))));
    } else if (kind == QLatin1String("dangling link")) {
        // The target does not exist, so nothing can be overwritten here. The danger is that
        // creating the folders for the file would make "missing" outside; the folder listing at
        // the end of the test would show it.
        QVERIFY(QFile::link(outside + QStringLiteral("/missing"), fixture.Local(QStringLiteral("site"))));
    } else {
        QVERIFY(QDir().mkpath(fixture.Local(QStringLiteral("site"))));
        // Opening a FIFO for writing normally blocks until a reader opens it, so an item that
        // simply opened the path would hang the test. mkfifo() takes the path as bytes, hence
        // encodeName().
        QCOMPARE(::mkfifo(QFile::encodeName(fixture.Local(QStringLiteral("site/a.bin"))).constData(), 0600), 0);
    }

    DownloadItemFile item(fixture.queue, QStringLiteral("/site/a.bin"), fixture.queue);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);
    StartPreparing(fixture, item);
    item.ReceivedResponse(new FileInfoResponse(Entry(QStringLiteral("a.bin"), 3)));
    // Sent whether or not the item has already stopped at the size answer. Either way it must
    // write nothing and report a single error.
    item.ReceivedResponse(new FilePartResponse(QByteArray("bad")));

    QCOMPARE(errors.count(), 1);
    QCOMPARE(item.RunState(), DownloadItemInfo::EPausedDueToErrorRunState);
    QCOMPARE(ReadAll(outside + QStringLiteral("/a.bin")), QByteArray("keep"));
    // Unchanged content is not enough: a new file or folder beside the bait would also mean that a
    // link was followed.
    QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("a.bin")});
}

void TestDownloadItems::fileItemCancelKeepsOrRemovesTheFile_data()
{
    QTest::addColumn<bool>("deleteFiles");
    QTest::newRow("keep") << false;
    QTest::newRow("delete") << true;
}

// Cancels halfway, with 3 of 6 bytes written, so that there is a partial file to keep or delete.
void TestDownloadItems::fileItemCancelKeepsOrRemovesTheFile()
{
    QFETCH(bool, deleteFiles);

    Fixture fixture;
    const QString local = fixture.Local(QStringLiteral("site/a.bin"));
    DownloadItemFile item(fixture.queue, QStringLiteral("/site/a.bin"), fixture.queue);
    StartPreparing(fixture, item);
    item.ReceivedResponse(new FileInfoResponse(Entry(QStringLiteral("a.bin"), 6)));
    item.ReceivedResponse(new FilePartResponse(QByteArray("abc")));

    QVERIFY(item.Cancel(deleteFiles));
    // Cancelling counts as a pause, not as an error, and it gives up the session.
    QCOMPARE(item.RunState(), DownloadItemInfo::EPausedRunState);
    QVERIFY(!item.HoldsSession());
    QCOMPARE(QFileInfo::exists(local), !deleteFiles);
    // Deleting takes away the file alone; the "site" folder made for it stays in both rows.
    QVERIFY(QFileInfo::exists(fixture.Local(QStringLiteral("site"))));
}

// Names that must not become a local path. They have to be refused, not repaired.
void TestDownloadItems::dirItemRefusesHostileListings_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("parent element") << QStringList{QStringLiteral("..")};
    QTest::newRow("current element") << QStringList{QStringLiteral(".")};
    QTest::newRow("empty name") << QStringList{QString()};
    // Joined to the local folder "dl/site/docs/", this name would lead to "dl/escape", outside the
    // folder being downloaded.
    QTest::newRow("slash inside a name") << QStringList{QStringLiteral("../../escape")};
    // System calls end a path at the NUL, so the name checked and the name created could differ:
    // "a", NUL, "b" would become "a" on disk.
    QTest::newRow("NUL inside a name") << QStringList{QStringLiteral("a") + QChar(0) + QStringLiteral("b")};
    // One bad name spoils the whole listing: "good" must not be queued either, although it comes
    // first.
    QTest::newRow("hostile entry after a good one") << QStringList{QStringLiteral("good"), QStringLiteral("..")};
}

void TestDownloadItems::dirItemRefusesHostileListings()
{
    QFETCH(QStringList, names);

    Fixture fixture;
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);
    StartPreparing(fixture, item);

    QList<FileInfo> listing;
    // Each name is listed both as a file and as a folder, so neither kind of entry can slip past
    // the check.
    for (const QString& name : names) {
        listing.append(Entry(name, 3));
        listing.append(Entry(name, 0, EDir));
    }
    item.ReceivedResponse(new DirResponse(listing));

    QCOMPARE(errors.count(), 1);
    QCOMPARE(item.RunState(), DownloadItemInfo::EPausedDueToErrorRunState);
    QVERIFY(item.DownloadPhase() != DownloadItemInfo::ECompletedPhase);
    // No child may have been queued or given the session, and no folder created: the names are
    // checked before the listing has any effect.
    QVERIFY(fixture.queue.iQueue.isEmpty());
    QVERIFY(!fixture.queue.iHolder);
    QVERIFY(!QFileInfo::exists(fixture.Local(QString())));
}

void TestDownloadItems::dirItemQueuesChildrenInListingOrder()
{
    Fixture fixture;
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    StartPreparing(fixture, item);

    item.ReceivedResponse(new DirResponse(QList<FileInfo>{Entry(QStringLiteral("a"), 1), Entry(QStringLiteral("b"), 2),
                                                          Entry(QStringLiteral("c"), 0, EDir)}));

    // The folder needs its session only for the listing. It counts as downloading as soon as its
    // children are queued, and they share the session from then on.
    QCOMPARE(item.DownloadPhase(), DownloadItemInfo::EDownloadingPhase);
    QVERIFY(!item.HoldsSession());
    QStringList queued;
    for (DownloadItem* child : std::as_const(fixture.queue.iQueue))
        queued << child->RemotePath();
    // "a" is still in iQueue although it already holds the session, so being the holder does not
    // take an item out of this queue. The child folder gets a closing slash on its path, the files
    // do not.
    QCOMPARE(queued, (QStringList{QStringLiteral("/site/docs/a"), QStringLiteral("/site/docs/b"),
                                  QStringLiteral("/site/docs/c/")}));
    // The folder gave the session back, and the first child took it at once.
    QVERIFY(fixture.queue.iHolder);
    QCOMPARE(fixture.queue.iHolder->RemotePath(), QStringLiteral("/site/docs/a"));
}

void TestDownloadItems::itemMarkedCompleteReportsWhatIsOnDisk_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<quint64>("size");
    QTest::newRow("file") << QStringLiteral("/site/docs/a") << quint64(3);
    // "a" has 3 bytes and "sub/b" has 5, which makes 8 with subfolders included. Following the
    // link "l" to "a" would count 3 more and give 11.
    QTest::newRow("folder, links not counted") << QStringLiteral("/site/docs/") << quint64(3 + 5);
    QTest::newRow("file gone from disk") << QStringLiteral("/site/gone") << quint64(0);
}

void TestDownloadItems::itemMarkedCompleteReportsWhatIsOnDisk()
{
    QFETCH(QString, remotePath);
    QFETCH(quint64, size);

    Fixture fixture;
    WriteFile(fixture.Local(QStringLiteral("site/docs/a")), "abc");
    WriteFile(fixture.Local(QStringLiteral("site/docs/sub/b")), "12345");
    QVERIFY(QFile::link(fixture.Local(QStringLiteral("site/docs/a")), fixture.Local(QStringLiteral("site/docs/l"))));
    std::unique_ptr<DownloadItem> item;
    // The closing slash of a remote path is what tells a folder from a file.
    if (remotePath.endsWith(QLatin1Char('/')))
        item = std::make_unique<DownloadItemDir>(fixture.queue, remotePath, fixture.queue);
    else
        item = std::make_unique<DownloadItemFile>(fixture.queue, remotePath, fixture.queue);

    // The item was never started and has had no answer from a peer, so both sizes can only come
    // from the local disk. A missing file gives 0 and still counts as complete.
    item->MarkAsComplete();
    QCOMPARE(item->DownloadPhase(), DownloadItemInfo::ECompletedPhase);
    QCOMPARE(item->TotalSize(), size);
    QCOMPARE(item->DownloadedSize(), size);
}

// With no children there is nothing to wait for, so the listing itself completes the item. The
// local folder is still created, so an empty remote folder is not lost.
void TestDownloadItems::dirItemWithoutEntriesCompletes()
{
    Fixture fixture;
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    StartPreparing(fixture, item);

    item.ReceivedResponse(new DirResponse(QList<FileInfo>{}));

    QCOMPARE(item.DownloadPhase(), DownloadItemInfo::ECompletedPhase);
    QVERIFY(!item.HoldsSession());
    QVERIFY(QFileInfo(fixture.Local(QStringLiteral("site/docs"))).isDir());
}

void TestDownloadItems::dirItemFollowsItsLowestChild_data()
{
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("finishesLast");
    QTest::newRow("queued in listing order: last listed child finishes last") << false << QStringLiteral("c");
    QTest::newRow("queued in reverse: first listed child finishes last") << true << QStringLiteral("a");
}

// Lets three children finish in a chosen order and notes the folder's phase at each finish. The
// folder must depend on its least advanced child, not on the child that was listed last.
void TestDownloadItems::dirItemFollowsItsLowestChild()
{
    QFETCH(bool, reversed);
    QFETCH(QString, finishesLast);
    Fixture fixture;
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QList<FileInfo> entries;
    for (const QString& name : names) {
        // Complete locally: each child finishes as soon as it knows its size.
        WriteFile(fixture.Local(QStringLiteral("site/docs/") + name), "x");
        entries << Entry(name, 1);
    }
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    StartPreparing(fixture, item);
    // The session is held back until the queue has the order under test.
    fixture.queue.iSession = nullptr;
    item.ReceivedResponse(new DirResponse(entries));
    QCOMPARE(fixture.queue.iQueue.size(), names.size());
    // Reversing the queue makes the children finish as c, b, a, so the child listed last is done
    // first and must not complete the folder.
    if (reversed)
        std::reverse(fixture.queue.iQueue.begin(), fixture.queue.iQueue.end());

    QStringList completed;
    QList<int> folderPhases;
    for (DownloadItem* child : std::as_const(fixture.queue.iQueue)) {
        // Runs while a child reports that it is complete. For the last child the folder is
        // expected to be complete already, so it has to take a child's completion into account
        // before this slot is called.
        connect(child, &DownloadItem::DownloadComplete, this, [&completed, &folderPhases, &item, child] {
            completed << child->RemotePath().section(QLatin1Char('/'), -1);
            folderPhases << int(item.DownloadPhase());
        });
    }
    fixture.queue.Offer(&fixture.session);
    // Each turn answers the current holder. Its file is already whole, so it completes at once and
    // the session passes to the next child. The turn limit ends the loop even if a child fails to
    // let go of the session.
    for (int turn = 0; turn < names.size() && fixture.queue.iHolder; ++turn) {
        DownloadItem* holder = fixture.queue.iHolder;
        QCOMPARE(holder->DownloadPhase(), DownloadItemInfo::EPreparingPhase);
        holder->ReceivedResponse(new FileInfoResponse(Entry(holder->RemotePath().section(QLatin1Char('/'), -1), 1)));
    }

    QCOMPARE(completed.size(), names.size());
    QCOMPARE(completed.last(), finishesLast);
    // The folder stays behind while any child is unfinished, and completes with the last.
    QCOMPARE(folderPhases, (QList<int>{int(DownloadItemInfo::EDownloadingPhase), int(DownloadItemInfo::EDownloadingPhase),
                                       int(DownloadItemInfo::ECompletedPhase)}));
}

// A listing is accepted only while its message could still have taken another entry with the
// longest name. Body sizes are even, 4 bytes plus records of 16 + 2n, so the first two rows lie
// two bytes apart around the limit: 527 bytes left is enough for a record of 526, 525 is not.
void TestDownloadItems::dirItemRefusesAListingThatFillsItsMessage_data()
{
    // A record is 16 bytes plus two per name letter, the longest 526 bytes.
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("refused");
    QTest::newRow("room left for the longest name") << int(KMaxMessageBodySize - KMaxDirEntryRecordSize - 1) << false;
    QTest::newRow("too little room for the longest name") << int(KMaxMessageBodySize - KMaxDirEntryRecordSize + 1) << true;
    QTest::newRow("frame filled") << int(KMaxMessageBodySize - 1) << true;
}

void TestDownloadItems::dirItemRefusesAListingThatFillsItsMessage()
{
    QFETCH(int, bodySize);
    QFETCH(bool, refused);

    // Entries of 200-letter names, the last one sized to reach the body size
    // exactly: type, count, then the records.
    QList<FileInfo> listing;
    int left = bodySize - 4;
    while (left > 0) {
        // 416 is the record of a 200-letter name, 16 + 2 * 200. While two such records fit, one is
        // added; otherwise the last entry takes all that is left: with 524 left it gets (524 - 16)
        // / 2 = 254 letters, and 16 + 508 is 524 again. Keeping back a full record means the last
        // name is never too short for its number.
        const int letters = left >= 2 * 416 ? 200 : (left - 16) / 2;
        // The running number keeps the names distinct, as in "0-xxx" and "1-xxx"; the padding
        // brings each to its exact length.
        QString name = QString::number(listing.size()) + QLatin1Char('-');
        name = name.leftJustified(letters, QLatin1Char('x'));
        listing.append(Entry(name, 0));
        left -= 16 + 2 * letters;
    }
    QCOMPARE(left, 0);
    // Other tests build the response from a list. Here it is written to a message and read back,
    // so that it comes from a body of exactly the size under test.
    const std::unique_ptr<Message> message(DirResponse(listing).ToMessage());
    QCOMPARE(message->Size(), qint64(bodySize));
    // Writing has moved the position, so the message is rewound first. The type has to be read
    // before the response is built, because the constructor carries on after it.
    message->SetReadWritePosition(0);
    QCOMPARE(message->ReadMessageType(), EDirResponseMessage);
    auto* received = new DirResponse(*message);
    // All entries survive the round trip, so a refusal below is due to the size of the body and
    // not to a damaged listing.
    QCOMPARE(received->iFiles.size(), listing.size());

    Fixture fixture;
    DownloadItemDir item(fixture.queue, QStringLiteral("/site/docs/"), fixture.queue);
    QSignalSpy errors(&item, &DownloadItem::DownloadError);
    StartPreparing(fixture, item);
    item.ReceivedResponse(received);

    QCOMPARE(errors.count(), refused ? 1 : 0);
    QCOMPARE(item.DownloadPhase() == DownloadItemInfo::EDownloadingPhase, !refused);
    // An accepted listing leaves its children queued with one of them holding the session; a
    // refused one must leave neither.
    QCOMPARE(fixture.queue.iQueue.isEmpty() && !fixture.queue.iHolder, refused);
}

// The items need no window system, so the tests run with a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestDownloadItems)
#include "tst_downloaditems.moc"
