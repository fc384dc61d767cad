/*
 * Checks how Client stores a password, compares it and carries it through QDataStream. New
 * accounts get a salted form of four fields split by '$', while a legacy form, a digest kept as
 * text, must still be recognised and matched. Malformed forms reach a Client by way of a stream,
 * since the constructor turns its password argument into a new salted form. The remaining tests
 * cover a truncated stream and equality by id.
 */
#include "settings/client.h"

#include <QDataStream>
#include <QtTest>

class TestClient : public QObject
{
    Q_OBJECT

private slots:
    void saltedFormLayout();
    void legacyForm_data();
    void legacyForm();
    void malformedSaltedFormNeverMatches_data();
    void malformedSaltedFormNeverMatches();
    void streamFormKeepsStoredForm();
    void unreadableStreamLeavesAccountUntouched();
    void equalityByIdOnly();
};

void TestClient::saltedFormLayout()
{
    const Client first(QStringLiteral("bob"), QStringLiteral("secret"), 3);
    const Client second(QStringLiteral("bob"), QStringLiteral("secret"), 3);

    // Splitting on '$' is unambiguous because the Base64 alphabet has no such character. The order
    // is scheme, iteration count, salt, hash.
    const QStringList fields = first.Password().split(QLatin1Char('$'));
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(0), QStringLiteral("pbkdf2-sha256"));
    QVERIFY(fields.at(1).toInt() >= 100000);
    // Sizes are checked after decoding: 16 bytes of salt and 32 of hash, the latter being the
    // output length of SHA-256.
    QCOMPARE(QByteArray::fromBase64(fields.at(2).toLatin1()).size(), 16);
    QCOMPARE(QByteArray::fromBase64(fields.at(3).toLatin1()).size(), 32);
    QVERIFY(!first.HasLegacyPasswordForm());

    // A fresh salt each time: equal passwords do not show as equal forms.
    QVERIFY(first.Password() != second.Password());
    QVERIFY(first.IsPasswordEqual(QStringLiteral("secret")));
    QVERIFY(second.IsPasswordEqual(QStringLiteral("secret")));
    // Differs only in the case of one letter, so matching must be case-sensitive.
    QVERIFY(!first.IsPasswordEqual(QStringLiteral("Secret")));
}

void TestClient::legacyForm_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("form");

    QTest::newRow("whole digest") << QStringLiteral("secret")
                                  << QByteArray::fromHex(
                                         "e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
    QTest::newRow("non-ASCII password hashed as UTF-8")
        << QString::fromUtf8("p\xc3\xa4sswort")
        << QByteArray::fromHex("051efe06f8b4b1078a06115e027bf1d9036252a0");
    // The expected form has one byte where a whole digest has 20: the text ends before the first
    // zero byte. In the next row that byte comes first, so nothing is left.
    QTest::newRow("cut at the first zero byte")
        << QStringLiteral("pw57") << QByteArray::fromHex("15");
    QTest::newRow("digest starting with zero is empty") << QStringLiteral("pw142") << QByteArray();
}

void TestClient::legacyForm()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, form);

    // Latin-1 turns each byte into the character with the same number, so e5 becomes U+00E5 and
    // the stored text has one character per digest byte.
    QCOMPARE(Client::LegacyPasswordForm(password), QString::fromLatin1(form));
}

void TestClient::malformedSaltedFormNeverMatches_data()
{
    QTest::addColumn<QString>("form");

    // Salt and hash come from a valid account, so the rows built from them are well formed except
    // for the part named in the row.
    const Client good(QStringLiteral("bob"), QStringLiteral("secret"), 1);
    const QStringList fields = good.Password().split(QLatin1Char('$'));
    const QString salt = fields.at(2);
    const QString hash = fields.at(3);

    QTest::newRow("missing hash") << QStringLiteral("pbkdf2-sha256$100000$") + salt;
    QTest::newRow("extra field") << good.Password() + QStringLiteral("$x");
    QTest::newRow("iterations not a number")
        << QStringLiteral("pbkdf2-sha256$many$%1$%2").arg(salt, hash);
    QTest::newRow("zero iterations") << QStringLiteral("pbkdf2-sha256$0$%1$%2").arg(salt, hash);
    QTest::newRow("salt not base64") << QStringLiteral("pbkdf2-sha256$100000$*!*$%1").arg(hash);
    // The two adjacent '$' still give four fields, so the field count alone does not rule this
    // form out.
    QTest::newRow("empty salt") << QStringLiteral("pbkdf2-sha256$100000$$%1").arg(hash);
    // AAAA is valid Base64 but decodes to 3 bytes instead of 32. Comparing only the length present
    // would weaken the match.
    QTest::newRow("short hash") << QStringLiteral("pbkdf2-sha256$100000$%1$AAAA").arg(salt);
    // The right hash of "secret" for 10000001 iterations: refused without
    // being run, not merely slow.
    QTest::newRow("iterations above the bound")
        << QStringLiteral("pbkdf2-sha256$10000001$AAECAwQFBgcICQoLDA0ODw==$"
                          "t8MffCPGmgWBjhh/dgoCitWudkN5TyfCbD92PM14cr4=");
}

void TestClient::malformedSaltedFormNeverMatches()
{
    QFETCH(QString, form);

    Client client;
    client.SetUsername(QStringLiteral("bob"));
    QByteArray bytes;
    {
        // Writer and reader both use the default stream version, so the two strings are read back
        // as written. The block ends the writer before the bytes are read.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QStringLiteral("bob") << form;
    }
    QDataStream read(bytes);
    read >> client;
    QCOMPARE(client.Password(), form);

    // Every row starts with the salted scheme name. Such a form must count as salted even when
    // broken, and not fall back to the legacy comparison.
    QVERIFY(!client.HasLegacyPasswordForm());
    QVERIFY(!client.IsPasswordEqual(QStringLiteral("secret")));
}

void TestClient::streamFormKeepsStoredForm()
{
    // A legacy account as earlier versions stored it: user name, then the form.
    const QByteArray stored =
        QByteArray::fromHex("00000006 0062 006f 0062"
                            "00000028 00e5 00e9 00fa 001b 00a3 001e 00cd 001a 00e8 004f"
                            "         0075 00ca 00aa 0047 004f 003a 0066 003f 0005 00f4");
    Client client;
    client.SetId(9);
    QDataStream in(stored);
    // The version fixes how QDataStream encodes values, so reading and writing must use the same
    // one for the byte comparison at the end to hold.
    in.setVersion(QDataStream::Qt_4_6);
    in >> client;

    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(client.Username(), QStringLiteral("bob"));
    // The stream holds just two strings: 6 bytes for three characters, then 28 hex = 40 bytes for
    // the 20 characters of the digest. The id is not among them and keeps the value set before.
    QCOMPARE(client.Id(), 9);
    QVERIFY(client.HasLegacyPasswordForm());
    QVERIFY(client.IsPasswordEqual(QStringLiteral("secret")));

    // Written back byte for byte: reading does not hash the form again.
    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_6);
    out << client;
    QCOMPARE(written.toHex(), stored.toHex());
}

void TestClient::unreadableStreamLeavesAccountUntouched()
{
    // The user name announces 40 bytes but only 4 follow.
    const QByteArray truncated = QByteArray::fromHex("000000280062006f");
    Client client;
    QDataStream in(truncated);
    in >> client;

    // The failure shows in the stream's status, which the caller has to check; the account itself
    // stays as constructed.
    QVERIFY(in.status() != QDataStream::Ok);
    QVERIFY(client.Username().isEmpty());
    QVERIFY(client.Password().isEmpty());
    // With no stored form, a null password must not match either, although both sides are empty.
    QVERIFY(!client.IsPasswordEqual(QString()));
}

void TestClient::equalityByIdOnly()
{
    // Name and password differ but the id is 4 on both sides, so the accounts are equal. The
    // second check reverses this: same name and password, ids 4 and 5, not equal.
    QVERIFY(Client(QStringLiteral("ann"), QStringLiteral("a"), 4) ==
            Client(QStringLiteral("bob"), QStringLiteral("b"), 4));
    QVERIFY(!(Client(QStringLiteral("ann"), QStringLiteral("a"), 4) ==
              Client(QStringLiteral("ann"), QStringLiteral("a"), 5)));
}

// Creates a QCoreApplication without GUI support before running the tests.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
