/*
 * Checks the two text helpers with tables of input and expected output, each _data slot feeding
 * the test of the same name. The rows sit on the limits where the result changes form.
 */
#include <QtTest>

#include "uiutils.h"

class TestUIUtils : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << quint64(0) << "0 Bytes";
        QTest::newRow("1000 stays bytes") << quint64(1000) << "1000 Bytes";
        QTest::newRow("1001 is KB") << quint64(1001) << "1.0 KB";
        // Exactly at the limit the smaller unit stays, hence 1000.0 KB; one byte more gives
        // 1.000001, shown as 1.0 MB.
        QTest::newRow("1000000 stays KB") << quint64(1000000) << "1000.0 KB";
        QTest::newRow("1000001 is MB") << quint64(1000001) << "1.0 MB";
        QTest::newRow("rounded to a tenth") << quint64(1500000) << "1.5 MB";
        QTest::newRow("no unit past MB") << quint64(5000000000ULL) << "5000.0 MB";
    }
    void sizeText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UIUtils::CreateSizeText(bytes), text);
    }

    void displayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("shown");
        // One character held as two QChars, a surrogate pair that a cut could split.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");
        const QChar dots(0x2026);
        QTest::newRow("short") << "name.txt" << 10 << "name.txt";
        QTest::newRow("exactly the length") << "0123456789" << 10 << "0123456789";
        // Of 10 places the ellipsis takes one, the beginning (10 - 1) / 2 = 4 and the end the
        // other 5.
        QTest::newRow("one more: both ends stay") << "0123456789A" << 10 << "0123" + QString(dots) + "6789A";
        // The first 4 units would end in half the pair, so that half is dropped and 9 units
        // remain.
        QTest::newRow("a pair cut at the beginning's end")
            << "012" + emoji + "456789" << 10 << "012" + QString(dots) + "56789";
        // Here the last 5 units would begin with the pair's second half, which is dropped.
        QTest::newRow("a pair cut at the end's start")
            << "012345" + emoji + "1234" << 10 << "0123" + QString(dots) + "1234";
        QTest::newRow("millions") << QString(5000000, 'n') << 1000 << QString(499, 'n') + dots + QString(500, 'n');
    }
    void displayText()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QFETCH(QString, shown);
        QCOMPARE(UIUtils::DisplayText(text, maxLength), shown);
        QVERIFY(UIUtils::DisplayText(text, maxLength).size() <= maxLength);
    }
};

QTEST_APPLESS_MAIN(TestUIUtils)
#include "tst_uiutils.moc"
