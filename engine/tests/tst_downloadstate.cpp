/*
 * Checks how a saved download record is laid out in bytes, how record versions 1 and 2 are read
 * back, and which remote and local paths the path checks accept. The expected bytes are written
 * out by hand, so writer and reader are each held to a fixed layout and not merely to each other.
 * The path tests pass strings straight to DownloadPathCheck and create no files. Except for the
 * layout test, each test takes its rows from the slot of the same name ending in _data.
 */
#include "download/downloadpathcheck.h"
#include "download/downloadstatebuffer.h"
#include "testsupport/testdata.h"

#include <QTest>

class TestDownloadState : public QObject
{
    Q_OBJECT

private slots:
    void recordIsANestedBuffer();
    void recordsReadBackByVersion_data();
    void recordsReadBackByVersion();
    void remotePathsFromOutside_data();
    void remotePathsFromOutside();
    void localPathStaysInsideTheFolder_data();
    void localPathStaysInsideTheFolder();
};

void TestDownloadState::recordIsANestedBuffer()
{
    Buffer payload;
    payload.AppendUInt16(2);
    payload.AppendUInt32(1);
    payload << DownloadState(QStringLiteral("/s/a"), QStringLiteral("./d/"), DownloadState::EPausedDownloadState);

    // After the two integers comes the record: a four-byte length, then the body. 0x1A is 26: each
    // string takes 4 bytes of length plus 8 for its four UTF-16 units, so 12 + 12, and the state
    // takes 2.
    QCOMPARE(payload.ByteArray(), Hex("00 02 00 00 00 01 00 00 00 1A 00 00 00 08 00 2F 00 73 00 2F 00 61"
                                      " 00 00 00 08 00 2E 00 2F 00 64 00 2F 00 01"));
}

void TestDownloadState::recordsReadBackByVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("state");

    // "/s/a" and "./d/" as strings.
    const QByteArray path = Hex("00 00 00 08 00 2F 00 73 00 2F 00 61");
    const QByteArray folder = Hex("00 00 00 08 00 2E 00 2F 00 64 00 2F");
    // Puts the length in front of a body, as version 2 records have it: 26 for the plain rows, 30
    // for the row with four extra bytes.
    auto nested = [](const QByteArray& aBody) {
        Buffer outer;
        Buffer inner;
        inner.AppendRaw(aBody);
        outer.AppendBuffer(inner);
        return outer.ByteArray();
    };

    QTest::newRow("version 2, paused") << 2 << nested(path + folder + Hex("00 01")) << "/s/a" << "./d/"
                                       << int(DownloadState::EPausedDownloadState);
    QTest::newRow("version 2, complete") << 2 << nested(path + folder + Hex("00 02")) << "/s/a" << "./d/"
                                         << int(DownloadState::ECompletedDownloadState);
    QTest::newRow("version 2, unknown state comes back active") << 2 << nested(path + folder + Hex("00 07")) << "/s/a"
                                                                << "./d/" << int(DownloadState::EActiveDownloadState);
    QTest::newRow("version 2, extra bytes skipped") << 2 << nested(path + folder + Hex("00 01 DE AD BE EF"))
                                                    << "/s/a" << "./d/" << int(DownloadState::EPausedDownloadState);
    // Version 1 has neither the outer length nor a state, so the state has to come from the
    // reader.
    QTest::newRow("version 1, bare strings come back active") << 1 << (path + folder) << "/s/a" << "./d/"
                                                              << int(DownloadState::EActiveDownloadState);
}

void TestDownloadState::recordsReadBackByVersion()
{
    QFETCH(int, version);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(int, state);

    DownloadStateBuffer buffer;
    // The bytes are doubled so that a reader that stops short or runs over in the first record
    // fails on the second.
    buffer.AppendRaw(bytes + bytes);
    buffer.SetReadWritePosition(0);
    buffer.iVersion = quint16(version);

    // Two records in a row: the second starts right after the first, so
    // extra bytes inside a record are skipped with it.
    for (int i = 0; i < 2; ++i) {
        DownloadState record(QString(), QString(), DownloadState::EActiveDownloadState);
        buffer >> record;
        QCOMPARE(record.Path(), path);
        QCOMPARE(record.DownloadPath(), folder);
        QCOMPARE(int(record.State()), state);
    }
    // Catches bytes left over after the last record. With the extra bytes each record takes 4 +
    // 30, so the position must end at 68.
    QCOMPARE(buffer.ReadWritePosition(), buffer.Size());
}

void TestDownloadState::remotePathsFromOutside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");

    QTest::newRow("file of a site") << "/site/docs/report.pdf" << true;
    QTest::newRow("folder of a site") << "/site/docs/" << true;
    // The slash after the site name decides: "/site/" passes, while "/site" below is refused.
    QTest::newRow("whole site") << "/site/" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("root") << "/" << false;
    QTest::newRow("no leading slash") << "site/a" << false;
    QTest::newRow("site without a file") << "/site" << false;
    QTest::newRow("parent element") << "/site/../../etc/passwd" << false;
    QTest::newRow("parent as the site") << "/../x" << false;
    QTest::newRow("current element") << "/site/./a" << false;
    QTest::newRow("empty element") << "/site//a" << false;
    QTest::newRow("double slash at the end") << "/site/docs//" << false;
    // Joined from pieces because a plain char literal would be cut at the NUL on its way to
    // QString, leaving just "/site/a".
    QTest::newRow("NUL inside") << QStringLiteral("/site/a") + QChar(0) + QStringLiteral("b") << false;
}

void TestDownloadState::remotePathsFromOutside()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QString reason;
    QCOMPARE(DownloadPathCheck::IsSafeRemotePath(path, &reason), safe);
    // A refusal must come with a reason, and an accepted path must leave the string empty.
    QCOMPARE(reason.isEmpty(), safe);
}

void TestDownloadState::localPathStaysInsideTheFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("below, with a trailing slash") << "/data/dl/" << "/data/dl/site/a" << true;
    QTest::newRow("below, without one") << "/data/dl" << "/data/dl/site/a" << true;
    QTest::newRow("relative folder") << "./downloads/" << "./downloads/site/a" << true;
    QTest::newRow("the folder itself") << "/data/dl/" << "/data/dl/" << false;
    // A bare text prefix test would let this through, since "/data/dl2/a" starts with "/data/dl".
    QTest::newRow("a sibling sharing the prefix") << "/data/dl" << "/data/dl2/a" << false;
    // The text starts with the folder, but the two parent steps lead to "/data/x".
    QTest::newRow("climbing out") << "/data/dl/" << "/data/dl/site/../../x" << false;
}

void TestDownloadState::localPathStaysInsideTheFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(DownloadPathCheck::IsInsideFolder(folder, path), inside);
}

QTEST_GUILESS_MAIN(TestDownloadState)
#include "tst_downloadstate.moc"
