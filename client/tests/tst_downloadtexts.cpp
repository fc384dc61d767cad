/*
 * Checks the functions that turn download numbers into display texts: time left, progress, speed
 * and status. Each test is a table of rows run through a single comparison, so a new case needs
 * only a new row. The rows gather at the edges: zero, the points where a larger time unit begins,
 * values past the total, negative numbers and sizes near the integer limits.
 */
#include <QtTest>

#include "downloadtexts.h"

class TestDownloadTexts : public QObject
{
    Q_OBJECT

private slots:
    void eta_data()
    {
        // The types must match those that eta() fetches and those streamed into the rows exactly,
        // hence the explicit qint64 and quint64 casts; Qt Test stores the plain string literals as
        // QString.
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("speed 0") << qint64(1000) << qint64(0) << quint64(0) << "N/A";
        // At speed 1 the bytes left equal the seconds left, so the totals in these rows read
        // directly as durations.
        QTest::newRow("45 s") << qint64(45) << qint64(0) << quint64(1) << "45s";
        QTest::newRow("59 s") << qint64(59) << qint64(0) << quint64(1) << "59s";
        QTest::newRow("60 s") << qint64(60) << qint64(0) << quint64(1) << "1m 0s";
        QTest::newRow("3599 s") << qint64(3599) << qint64(0) << quint64(1) << "59m 59s";
        QTest::newRow("3600 s") << qint64(3600) << qint64(0) << quint64(1) << "1h 0m 0s";
        QTest::newRow("86400 s") << qint64(86400) << qint64(0) << quint64(1) << "1d 0h 0m 0s";
        QTest::newRow("90061 s") << qint64(90061) << qint64(0) << quint64(1) << "1d 1h 1m 1s";
        // 900 left at 200 per second is 4.5 s, shown as 4s.
        QTest::newRow("remaining over speed, rounded down")
            << qint64(1000) << qint64(100) << quint64(200) << "4s";
        QTest::newRow("nothing left") << qint64(1000) << qint64(1000) << quint64(10) << "0s";
        // The difference is -4000 here and must show as no time left, not as a negative or huge
        // duration.
        QTest::newRow("downloaded past total") << qint64(1000) << qint64(5000) << quint64(10) << "0s";
        // 2^40 s is far past a 32-bit count of seconds.
        QTest::newRow("beyond 32-bit seconds")
            << qint64(1LL << 40) << qint64(0) << quint64(1) << "12725829d 0h 36m 16s";
    }
    void eta()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, downloaded);
        QFETCH(quint64, speed);
        QFETCH(QString, text);
        QCOMPARE(calculateETA(total, downloaded, speed), text);
    }

    void progress_data()
    {
        QTest::addColumn<quint64>("downloaded");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 of 0") << quint64(0) << quint64(0) << "0%";
        // With a total of 0, a percentage exists only for 0 downloaded; once bytes have arrived
        // the text is empty.
        QTest::newRow("bytes of a total not known yet") << quint64(3500000) << quint64(0) << QString();
        QTest::newRow("999 of 1000 rounds down") << quint64(999) << quint64(1000) << "99%";
        QTest::newRow("1000 of 1000") << quint64(1000) << quint64(1000) << "100%";
        QTest::newRow("past the total") << quint64(1500) << quint64(1000) << "150%";
        // Multiplying by 100 first would wrap around in 64 bits to 2^64 - 100, and dividing that
        // by the total would give 0% instead of 100%.
        QTest::newRow("size beyond the product's range")
            << quint64(0xFFFFFFFFFFFFFFFFULL) << quint64(0xFFFFFFFFFFFFFFFFULL) << "100%";
    }
    void progress()
    {
        QFETCH(quint64, downloaded);
        QFETCH(quint64, total);
        QFETCH(QString, text);
        QCOMPARE(DownloadProgressText(downloaded, total), text);
    }

    void speed_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("still") << 0 << "0 Bytes/s";
        QTest::newRow("KB") << 1500 << "1.5 KB/s";
        QTest::newRow("negative shows as 0") << -5000 << "0 Bytes/s";
    }
    void speed()
    {
        QFETCH(int, speed);
        QFETCH(QString, text);
        QCOMPARE(DownloadSpeedText(speed), text);
    }

    void status_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Not started";
        QTest::newRow("1") << 1 << "Preparing";
        QTest::newRow("2") << 2 << "Downloading";
        QTest::newRow("3") << 3 << "Verifying";
        QTest::newRow("4") << 4 << "Repairing";
        QTest::newRow("5") << 5 << "Completed";
        QTest::newRow("6 stopped by an error") << 6 << "Error";
        QTest::newRow("7 paused") << 7 << "Paused";
        // 8 and -1 lie just outside the known range 0 to 7 on either side.
        QTest::newRow("8 unknown") << 8 << QString();
        QTest::newRow("-1 unknown") << -1 << QString();
    }
    void status()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(DownloadStatus(status), text);
        // QString compares a null string equal to an empty one, so the line above cannot tell them
        // apart; an unknown status must give a null string.
        QCOMPARE(DownloadStatus(status).isNull(), text.isNull());
    }
};

QTEST_APPLESS_MAIN(TestDownloadTexts)
#include "tst_downloadtexts.moc"
