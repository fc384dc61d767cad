/*
 * Checks UIUtils::CreateSizeText against a table of byte counts, mostly placed on either side of
 * the points where the unit changes.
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
        // The limit itself is not above 1000000, so it is still divided by 1000.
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
};

// Formatting text needs no application object or event loop.
QTEST_APPLESS_MAIN(TestUIUtils)
#include "tst_uiutils.moc"
