/*
 * Checks how the admin token is made, stored and compared. Each _data function supplies rows, and
 * the function of the same name runs once for each row. The file tests take loadOrCreate through
 * its outcomes in temporary folders: a new token written to disk, an existing one read back, and a
 * failure that leaves the token empty.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "admintoken.h"

class TestAdminToken : public QObject
{
    Q_OBJECT

private slots:
    void generatedTokensAreFreshHex();
    void missingOrBlankFileGetsANewOwnerOnlyToken_data();
    void missingOrBlankFileGetsANewOwnerOnlyToken();
    void storedTokenIsReadBack_data();
    void storedTokenIsReadBack();
    void unreadablePlaceFails();
    void matching_data();
    void matching();
};

void TestAdminToken::generatedTokensAreFreshHex()
{
    QByteArray const first = AdminToken::generate();
    QCOMPARE(first.size(), 64);
    // fromHex skips characters that are not hex digits and toHex writes lower case, so just a pure
    // lower-case hex text survives the round trip. "A0" would come back as "a0" and fail.
    QVERIFY(QByteArray::fromHex(first).toHex() == first);
    QVERIFY(first != AdminToken::generate());
}

void TestAdminToken::missingOrBlankFileGetsANewOwnerOnlyToken_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    QTest::newRow("white space only") << true << QByteArray(" \n");
}

void TestAdminToken::missingOrBlankFileGetsANewOwnerOnlyToken()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QString const path = dir.filePath("admin-token");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The file starts out readable by others, so the check at the end shows that loadOrCreate
        // narrows the mode of a blank file it fills.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadOther);
    }

    QByteArray token;
    QVERIFY(AdminToken::loadOrCreate(path, token));
    QCOMPARE(token.size(), 64);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the 64 characters, with no line end added.
    QCOMPARE(file.readAll(), token);
    // Owner read and write, nothing for group and others.
    QCOMPARE(file.permissions() & 0x0fff, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestAdminToken::storedTokenIsReadBack_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("owner only") << 0600;
    QTest::newRow("readable by others") << 0644;
    QTest::newRow("writable by the group") << 0620;
}

void TestAdminToken::storedTokenIsReadBack()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    QString const path = dir.filePath("admin-token");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line end must not become part of the token: 16 bytes are written and 15 are expected
    // back.
    file.write("my-chosen-token\n");
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

    // ignoreMessage also fails the test if the message does not come, so this requires the warning
    // for 0644 and 0620.
    if (mode != 0600)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("open to other users"));
    QByteArray token;
    QVERIFY(AdminToken::loadOrCreate(path, token));
    QCOMPARE(token, QByteArray("my-chosen-token"));
    QCOMPARE(QFile(path).permissions() & 0x0fff,
             QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestAdminToken::unreadablePlaceFails()
{
    QTemporaryDir dir;
    QByteArray token;
    // The parent folder does not exist, so the file can be neither read nor created.
    QVERIFY(!AdminToken::loadOrCreate(dir.filePath("missing-folder/admin-token"), token));
    QVERIFY(token.isEmpty());
}

void TestAdminToken::matching_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same token") << QByteArray("abc123") << QByteArray("abc123") << true;
    QTest::newRow("last character differs")
        << QByteArray("abc123") << QByteArray("abc124") << false;
    QTest::newRow("prefix of the token") << QByteArray("abc123") << QByteArray("abc") << false;
    QTest::newRow("missing token") << QByteArray("abc123") << QByteArray() << false;
    // Two empty tokens are equal byte for byte, yet must not match: without a configured token, a
    // request that carries none would otherwise be let in.
    QTest::newRow("no token configured") << QByteArray() << QByteArray() << false;
}

void TestAdminToken::matching()
{
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, given);
    QFETCH(bool, matches);
    QCOMPARE(AdminToken::matches(expected, given), matches);
}

QTEST_GUILESS_MAIN(TestAdminToken)
#include "tst_admintoken.moc"
