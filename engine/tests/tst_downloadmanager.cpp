/*
 * Checks how the download manager saves its list of downloads, restores it, turns down overlapping
 * or escaping requests and limits its change reports. A Node builds the real settings, site and
 * file system objects in a temporary working directory and makes the manager on first use, so a
 * test can prepare the settings or the saved list beforehand. The tests then drive the manager and
 * compare the saved list byte for byte, or the surviving downloads as "id path" strings. The
 * working directory is shared by the whole process, so a Node must be gone before the next is
 * made.
 */
#include "download/download.h"
#include "download/downloadmanager.h"
#include "log/standardpaths.h"
#include "serving/filesharemanager.h"
#include "settings/settingsmanager.h"
#include "sites/sitemanager.h"
#include "vfs/virtualfilesystem.h"
#include "testsupport/testdata.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// A missing file and an empty one both give an empty array, so a test that needs to tell them
// apart has to check for existence itself.
QByteArray ReadResumeFile()
{
    QFile file(DownloadManager::ResumeFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because QVERIFY and QCOMPARE leave the function with a bare return. A failure ends
// this helper, while the calling test runs on.
void WriteResumeFile(const QByteArray& aBytes)
{
    QFile file(DownloadManager::ResumeFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(aBytes), qint64(aBytes.size()));
}

// One node without any reachable site, in a data directory of its own: its
// downloads are made, saved and restored, but never start.
struct Node
{
    Node()
    {
        previous = QDir::currentPath();
        // Comes before the managers are built, so that relative paths such as "./d/" resolve
        // inside the temporary directory from the start.
        QDir::setCurrent(dir.path());
        settings = std::make_unique<SettingsManager>();
        sites = std::make_unique<SiteManager>(shares);
        vfs = std::make_unique<VirtualFilesystem>(*sites, shares);
    }
    ~Node()
    {
        // Users go before what they were built from. The manager writes its list while it is
        // destroyed, so this has to happen while the temporary directory is still the current one.
        manager.reset();
        vfs.reset();
        sites.reset();
        settings.reset();
        QDir::setCurrent(previous);
    }
    // The first call decides when the saved list is read. Anything the manager should find at its
    // start, such as a resume file, must be in place before it.
    DownloadManager& Manager()
    {
        if (!manager)
            manager = std::make_unique<DownloadManager>(*vfs, *sites, *settings);
        return *manager;
    }
    QStringList Paths()
    {
        QStringList paths;
        for (DownloadItemInterface* item : Manager().DownloadItemInterfaces())
            paths << QString::number(item->Id()) + QLatin1Char(' ') + item->RemotePath();
        return paths;
    }

    // Declared first and therefore destroyed last, when the destructor has already moved the
    // process out of it.
    QTemporaryDir dir;
    QString previous;
    FileShareManager shares;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<SiteManager> sites;
    std::unique_ptr<VirtualFilesystem> vfs;
    std::unique_ptr<DownloadManager> manager;
};
}

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void emptyListIsWrittenAtTheEnd();
    void listFollowsEveryStateChange();
    void restoresWhatTheSavedListHolds_data();
    void restoresWhatTheSavedListHolds();
    void refusesRequestsThatCouldSpoilFiles_data();
    void refusesRequestsThatCouldSpoilFiles();
    void changeReportsComeAtMostOncePerInterval();
};

void TestDownloadManager::initTestCase()
{
    // Set once, before the first Node exists, so that each manager is built with it in force.
    StandardPaths::enablePortableMode(true);
}

void TestDownloadManager::emptyListIsWrittenAtTheEnd()
{
    Node node;
    node.Manager();
    // Building the manager writes nothing; the file checked below comes from its destruction
    // alone.
    QVERIFY(!QFile::exists(DownloadManager::ResumeFilePath()));
    node.manager.reset();

    // The length in front counts the bytes after itself: 2 for the version and 4 for the count
    // make 6.
    QCOMPARE(ReadResumeFile(), Hex("00 00 00 06 00 02 00 00 00 00"));
    // The comparison is exact, so a single permission for group or others fails it. Qt reports the
    // owner's rights a second time as those of the current user.
    QCOMPARE(QFile::permissions(DownloadManager::ResumeFilePath()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestDownloadManager::listFollowsEveryStateChange()
{
    Node node;
    // The download folder is stored in each record, so it is part of the bytes expected below.
    node.settings->WriteDefaultDownloadPath(QStringLiteral("./d/"));
    QVERIFY(node.Manager().DownloadFile(QStringLiteral("/s/a")));
    // Adding a download writes the list at once, so a crash cannot forget it.
    QCOMPARE(ReadResumeFile(), Hex("00 00 00 24 00 02 00 00 00 01 00 00 00 1A 00 00 00 08 00 2F 00 73 00 2F 00 61"
                                   " 00 00 00 08 00 2E 00 2F 00 64 00 2F 00 00"));

    DownloadItemInterface* download = node.Manager().DownloadItemInterfaceById(1);
    QVERIFY(download);
    QVERIFY(download->Pause());
    // Pausing changes just the closing state, from 0 to 1. The length stays 0x24, or 36: 6 bytes
    // of version and count, 4 of record length and 26 of record.
    QCOMPARE(ReadResumeFile(), Hex("00 00 00 24 00 02 00 00 00 01 00 00 00 1A 00 00 00 08 00 2F 00 73 00 2F 00 61"
                                   " 00 00 00 08 00 2E 00 2F 00 64 00 2F 00 01"));
    QVERIFY(download->Resume());
    QCOMPARE(ReadResumeFile().right(2), Hex("00 00"));

    QSignalSpy removed(&node.Manager(), &DownloadManager::DownloadItemInterfaceRemoved);
    QVERIFY(download->Cancel(false));
    // No event loop has run since the cancel, so the signal must have been emitted inside the
    // call.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(ReadResumeFile(), Hex("00 00 00 06 00 02 00 00 00 00"));
    QVERIFY(!node.Manager().DownloadItemInterfaceById(1));
    // Nothing of a download that never ran is left on disk.
    QVERIFY(!QFile::exists(QStringLiteral("d")));
}

void TestDownloadManager::restoresWhatTheSavedListHolds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("restored");
    QTest::addColumn<QList<int>>("statuses");

    // Strings "/s/a", "/s/b" and "./d/".
    const char* a = "00 00 00 08 00 2F 00 73 00 2F 00 61";
    const char* b = "00 00 00 08 00 2F 00 73 00 2F 00 62";
    const char* d = "00 00 00 08 00 2E 00 2F 00 64 00 2F";
    auto join = [](std::initializer_list<QByteArray> aParts) {
        QByteArray bytes;
        for (const QByteArray& part : aParts)
            bytes += part;
        return bytes;
    };
    // Puts the payload's size in front as four bytes, highest first: 36 bytes of payload give 00
    // 00 00 24. Rows about a wrong or absent length have to bypass this helper.
    auto file = [](const QByteArray& aPayload) {
        QByteArray bytes = Hex("00 00 00 00") + aPayload;
        const quint32 length = quint32(aPayload.size());
        bytes[0] = char(length >> 24);
        bytes[1] = char(length >> 16);
        bytes[2] = char(length >> 8);
        bytes[3] = char(length);
        return bytes;
    };
    // The record length leaves out its own four bytes: two strings of 12 bytes each, prefix
    // included, and 2 bytes of state make 26, or 0x1A.
    const QByteArray record = Hex("00 00 00 1A") + Hex(a) + Hex(d) + Hex("00 01");

    QTest::newRow("version 2, paused") << file(join({Hex("00 02 00 00 00 01"), record})) << QStringList{"1 /s/a"}
                                       << QList<int>{int(EPausedStatus)};
    // Version 1 entries are two strings each, with neither a record length nor a state.
    QTest::newRow("version 1, two bare entries come back active")
        << file(join({Hex("00 01 00 00 00 02"), Hex(a), Hex(d), Hex(b), Hex(d)})) << QStringList{"1 /s/a", "2 /s/b"}
        << QList<int>{0, 0};
    QTest::newRow("version 2, complete") << file(join({Hex("00 02 00 00 00 01"), Hex("00 00 00 1A"), Hex(a), Hex(d),
                                                       Hex("00 02")}))
                                         << QStringList{"1 /s/a"} << QList<int>{5};
    // Same record as in the first row, so the version number alone makes the list unreadable.
    QTest::newRow("version 3 restores nothing") << file(join({Hex("00 03 00 00 00 01"), record})) << QStringList{}
                                                << QList<int>{};
    // The count is not relied on: reading ends with the data, and the one record present is kept.
    QTest::newRow("count larger than the records") << file(join({Hex("00 02 FF FF FF FF"), record}))
                                                   << QStringList{"1 /s/a"} << QList<int>{int(EPausedStatus)};
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QList<int>{};
    // Announces 256 bytes and brings 6.
    QTest::newRow("shorter than it announces") << Hex("00 00 01 00 00 02 00 00 00 01") << QStringList{}
                                               << QList<int>{};
    // The record itself is well formed, 18 + 12 + 2 = 32 bytes or 0x20; it is dropped for its
    // path.
    QTest::newRow("restored path climbing out")
        << file(join({Hex("00 02 00 00 00 01"), Hex("00 00 00 20"),
                      Hex("00 00 00 0E 00 2F 00 73 00 2F 00 2E 00 2E 00 2F 00 78"), Hex(d), Hex("00 00")}))
        << QStringList{} << QList<int>{};
}

void TestDownloadManager::restoresWhatTheSavedListHolds()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, restored);
    QFETCH(QList<int>, statuses);

    Node node;
    // Needs the Node's working directory, and must precede the first use of the manager, which is
    // in Paths() below.
    WriteResumeFile(file);

    QCOMPARE(node.Paths(), restored);
    QList<int> found;
    for (DownloadItemInterface* item : node.Manager().DownloadItemInterfaces())
        found << item->Status();
    QCOMPARE(found, statuses);
    // Restoring writes nothing; the next download takes the next id.
    QCOMPARE(ReadResumeFile(), file);
    QVERIFY(node.Manager().DownloadFile(QStringLiteral("/s/new")));
    // Ids continue after the restored ones: two restored entries make the new one 3, and an empty
    // list makes it 1.
    QCOMPARE(node.Manager().DownloadItemInterfaces().last()->Id(), restored.size() + 1);
}

void TestDownloadManager::refusesRequestsThatCouldSpoilFiles_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("accepted");
    // Requests after the first go through a download folder that is a link
    // to the first's.
    QTest::addColumn<bool>("linked");

    QTest::newRow("parent elements") << QStringList{"/s/../../etc/passwd"} << QStringList{} << false;
    QTest::newRow("no site") << QStringList{"/"} << QStringList{} << false;
    QTest::newRow("empty") << QStringList{""} << QStringList{} << false;
    QTest::newRow("same file twice") << QStringList{"/s/a", "/s/a"} << QStringList{"1 /s/a"} << false;
    QTest::newRow("file inside a folder being fetched") << QStringList{"/s/f/", "/s/f/x"} << QStringList{"1 /s/f/"} << false;
    QTest::newRow("folder around a file being fetched") << QStringList{"/s/f/x", "/s/f/"} << QStringList{"1 /s/f/x"} << false;
    // A shared beginning is no overlap: "/s/f2" starts with "/s/f" but is another file, so paths
    // must be compared by whole elements.
    QTest::newRow("neighbours") << QStringList{"/s/f", "/s/f2", "/s/g/"}
                                << QStringList{"1 /s/f", "2 /s/f2", "3 /s/g/"} << false;
    QTest::newRow("same folder through a linked download folder")
        << QStringList{"/s/f/", "/s/f/"} << QStringList{"1 /s/f/"} << true;
    QTest::newRow("file inside a folder through a linked download folder")
        << QStringList{"/s/f/", "/s/f/x"} << QStringList{"1 /s/f/"} << true;
}

void TestDownloadManager::refusesRequestsThatCouldSpoilFiles()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, accepted);

    QFETCH(bool, linked);

    Node node;
    QVERIFY(QDir().mkpath(QStringLiteral("d")));
    QVERIFY(QFile::link(QDir(QStringLiteral("d")).absolutePath(), QStringLiteral("l")));
    node.settings->WriteDefaultDownloadPath(QStringLiteral("./d/"));
    for (const QString& request : requests) {
        // The result is left unchecked, since a refusal shows as an entry absent from the final
        // list.
        node.Manager().DownloadFile(request);
        // From the second request on, the local path is spelled differently but leads to the same
        // directory, so comparing the spelling alone would miss the clash.
        if (linked)
            node.settings->WriteDefaultDownloadPath(QStringLiteral("./l/"));
    }
    QCOMPARE(node.Paths(), accepted);
}

void TestDownloadManager::changeReportsComeAtMostOncePerInterval()
{
    Node node;
    QVERIFY(node.Manager().DownloadFile(QStringLiteral("/s/a/")));
    auto* download = static_cast<Download*>(node.Manager().DownloadItemInterfaceById(1));
    // Checks the default before it is shortened to keep the test quick.
    QCOMPARE(download->ReportInterval(), 1000);
    download->SetReportInterval(50);
    QSignalSpy changed(&node.Manager(), &DownloadManager::DownloadItemInterfaceChanged);

    download->Pause();
    download->Resume();
    download->Pause();
    // Succeeds only if a report arrives while the event loop runs. With the count of 1 below, this
    // shows that the three changes were gathered into one later report.
    QVERIFY(changed.wait(1000));
    QCOMPARE(changed.count(), 1);
    // Four intervals without a change must bring no further report.
    QTest::qWait(200);
    QCOMPARE(changed.count(), 1);
}

// Runs without a GUI but with a core application, whose event loop the waits above need.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
