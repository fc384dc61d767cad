/*
 * Feeds ColumnFit::fittedWidths() one table row at a time: the widths the columns want, the
 * indexes of the elastic ones and the width available, against the widths expected back.
 */
#include <QtTest>

#include "columnfit.h"

// How the columns of a view share a viewport too narrow for all of them.
class TestColumnFit : public QObject
{
    Q_OBJECT

private slots:
    void fittedWidths_data()
    {
        QTest::addColumn<QList<int>>("wanted");
        QTest::addColumn<QList<int>>("elastic");
        QTest::addColumn<int>("available");
        QTest::addColumn<QList<int>>("widths");

        const int minimum = ColumnFit::KMinimumElasticWidth;
        QTest::newRow("everything fits") << QList<int>{300, 80, 120} << QList<int>{0} << 600
                                         << QList<int>{300, 80, 120};
        // The fixed columns take 80 + 120 = 200, so the one elastic column gets 1000 - 200 = 800.
        QTest::newRow("a long name gives up width") << QList<int>{2000, 80, 120} << QList<int>{0} << 1000
                                                    << QList<int>{800, 80, 120};
        // The fixed columns leave 860, or 430 for each elastic one. The path wants just 200 and
        // keeps it, and the name gets the other 660.
        QTest::newRow("the short path keeps its width") << QList<int>{2000, 80, 200, 60} << QList<int>{0, 2}
                                                        << 1000 << QList<int>{660, 80, 200, 60};
        QTest::newRow("two long paths split evenly") << QList<int>{2000, 80, 3000, 60} << QList<int>{0, 2}
                                                     << 1000 << QList<int>{430, 80, 430, 60};
        // The fixed columns alone exceed the 600 available, so the result is wider than the
        // viewport.
        QTest::newRow("never below the minimum") << QList<int>{2000, 500, 500} << QList<int>{0} << 600
                                                 << QList<int>{minimum, 500, 500};
        QTest::newRow("no elastic column") << QList<int>{900, 900} << QList<int>{} << 600
                                           << QList<int>{900, 900};
    }

    void fittedWidths()
    {
        QFETCH(QList<int>, wanted);
        QFETCH(QList<int>, elastic);
        QFETCH(int, available);
        QFETCH(QList<int>, widths);
        QCOMPARE(ColumnFit::fittedWidths(wanted, elastic, available), widths);
    }
};

QTEST_MAIN(TestColumnFit)
#include "tst_columnfit.moc"
