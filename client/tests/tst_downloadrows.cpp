/*
 * Checks how DownloadRows::Merge brings a QStandardItemModel in line with a new download list.
 * Rows are matched by id: those missing from the list go, those that stay keep their order and
 * items but take the new texts, and new ids are appended. Each test merges twice into one model,
 * first with "old" texts to fill it and then with "new" ones, so a cell that was not refreshed
 * shows up by its tag. The item pointers and the model's signals tell an update in place from a
 * replacement.
 */
#include <QStandardItemModel>
#include <QtTest>

#include "downloadrows.h"

namespace {

// Both the width of the models and the number of texts per row; the checks index iTexts by column,
// so the two must agree.
const int KColumns = 8;

// Every cell gets a text of its own, so a mix-up of rows, columns or merges is visible: tag "new",
// id 5, column 3 gives "new-5-3".
DownloadRows::Row MakeRow(int aId, const QString& aTag)
{
    DownloadRows::Row row;
    row.iId = aId;
    for (int column = 0; column < KColumns; ++column)
        row.iTexts.append(QStringLiteral("%1-%2-%3").arg(aTag).arg(aId).arg(column));
    return row;
}

QList<int> Ids(const QStandardItemModel& aModel)
{
    QList<int> ids;
    for (int row = 0; row < aModel.rowCount(); ++row)
        ids.append(DownloadRows::Id(aModel, row));
    return ids;
}

} // namespace

class TestDownloadRows : public QObject
{
    Q_OBJECT

private slots:
    void merge_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("list");
        QTest::addColumn<QList<int>>("after");
        QTest::newRow("empty list removes every row") << QList<int>{1, 2, 3} << QList<int>{} << QList<int>{};
        QTest::newRow("same ids in another order keep the rows' order")
            << QList<int>{1, 2, 3} << QList<int>{3, 1, 2} << QList<int>{1, 2, 3};
        QTest::newRow("the missing middle row goes, the last moves up")
            << QList<int>{1, 2, 3} << QList<int>{1, 3} << QList<int>{1, 3};
        QTest::newRow("several missing rows in a run")
            << QList<int>{1, 2, 3, 4} << QList<int>{4} << QList<int>{4};
        QTest::newRow("a new id is appended") << QList<int>{1, 2} << QList<int>{1, 2, 5} << QList<int>{1, 2, 5};
        // Row 2 stays first although 9 precedes it in the list; 9 and 7 then follow in list order,
        // giving 2, 9, 7.
        QTest::newRow("new ids append in list order")
            << QList<int>{2} << QList<int>{9, 2, 7} << QList<int>{2, 9, 7};
        QTest::newRow("into an empty list") << QList<int>{} << QList<int>{4, 3} << QList<int>{4, 3};
        QTest::newRow("an id listed twice makes one row") << QList<int>{} << QList<int>{4, 4} << QList<int>{4};
    }
    void merge()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, list);
        QFETCH(QList<int>, after);

        QStandardItemModel model(0, KColumns);
        QList<DownloadRows::Row> old;
        for (int id : before)
            old.append(MakeRow(id, QStringLiteral("old")));
        DownloadRows::Merge(model, old);
        // The filling uses Merge too, so this stops the test before the second merge if the
        // starting rows are already wrong.
        QCOMPARE(Ids(model), before);

        QList<DownloadRows::Row> fresh;
        for (int id : list)
            fresh.append(MakeRow(id, QStringLiteral("new")));
        DownloadRows::Merge(model, fresh);

        QCOMPARE(Ids(model), after);
        QCOMPARE(model.columnCount(), KColumns);
        // Every row kept or added shows the texts of the latest list, and the id
        // stays on the first cell after an update.
        for (int row = 0; row < model.rowCount(); ++row) {
            // The index is in range because the comparison of ids above has passed; a failed
            // QCOMPARE returns from the test.
            const DownloadRows::Row expected = MakeRow(after.at(row), QStringLiteral("new"));
            for (int column = 0; column < KColumns; ++column)
                QCOMPARE(model.index(row, column).data().toString(), expected.iTexts.at(column));
            QCOMPARE(model.index(row, 0).data(DownloadRows::KIdRole).toInt(), after.at(row));
        }
    }

    void updateKeepsTheItems()
    {
        // A refresh must not replace the rows, or the user's selection would be lost.
        QStandardItemModel model(0, KColumns);
        DownloadRows::Merge(model, {MakeRow(1, QStringLiteral("old")), MakeRow(2, QStringLiteral("old"))});
        QStandardItem* second = model.item(1, 3);
        // The spies start only after the first merge, whose own insertions would otherwise be
        // counted.
        QSignalSpy removed(&model, &QStandardItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QStandardItemModel::rowsInserted);
        DownloadRows::Merge(model, {MakeRow(1, QStringLiteral("new")), MakeRow(2, QStringLiteral("new"))});
        QCOMPARE(model.item(1, 3), second);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(inserted.count(), 0);
    }

    void manyGapsKeepTheOrderAndTheItems()
    {
        // Every second row goes: too many runs to remove one by one, so the
        // rows that stay are taken out and put back; they keep their items.
        const int count = 2000;
        QStandardItemModel model(0, KColumns);
        QList<DownloadRows::Row> all;
        for (int id = 1; id <= count; ++id)
            all.append(MakeRow(id, QStringLiteral("old")));
        DownloadRows::Merge(model, all);
        QHash<int, QStandardItem*> items;
        for (int row = 0; row < model.rowCount(); ++row)
            items.insert(DownloadRows::Id(model, row), model.item(row, KColumns - 1));

        QList<DownloadRows::Row> odd;
        QList<int> oddIds;
        // Runs from 1999 down to 1, so the list is in descending order while oddIds, built by
        // prepending, is ascending. The model must keep its own ascending order, not take that of
        // the list.
        for (int id = count - 1; id >= 1; id -= 2) {
            odd.append(MakeRow(id, QStringLiteral("new")));
            oddIds.prepend(id);
        }
        DownloadRows::Merge(model, odd);
        QCOMPARE(Ids(model), oddIds);
        for (int row = 0; row < model.rowCount(); ++row) {
            // The same pointer under the same id as before the merge shows that the item moved
            // along with its row.
            QCOMPARE(model.item(row, KColumns - 1), items.value(oddIds.at(row)));
            QCOMPARE(model.index(row, 1).data().toString(), MakeRow(oddIds.at(row), QStringLiteral("new")).iTexts.at(1));
        }
    }
};

QTEST_APPLESS_MAIN(TestDownloadRows)
#include "tst_downloadrows.moc"
