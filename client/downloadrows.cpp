#include "downloadrows.h"

#include <QHash>
#include <QSet>
#include <QStandardItemModel>

namespace {

// How many rows removing the runs one by one may shift, per row of the list:
// a few runs cost little, but every second row of a long list would shift
// the rest again and again.
const qint64 KShiftsPerRow = 64;

int IdOf(const QStandardItem* aItem)
{
    bool ok = false;
    const int id = aItem ? aItem->data(DownloadRows::KIdRole).toInt(&ok) : -1;
    return ok ? id : -1;
}

// Removes every row whose id is not in aIds, the others keeping their order
// and their items (so a row's id never changes).
void RemoveRowsNotIn(QStandardItemModel& aModel, const QSet<int>& aIds)
{
    // The runs of rows that go, bottom up, and how many rows removing them
    // one run at a time would shift.
    QList<QPair<int, int>> runs;
    qint64 shifts = 0;
    int keptBelow = 0;
    for (int row = aModel.rowCount(); row > 0;) {
        if (aIds.contains(DownloadRows::Id(aModel, row - 1))) {
            --row;
            ++keptBelow;
            continue;
        }
        const int end = row;
        while (row > 0 && !aIds.contains(DownloadRows::Id(aModel, row - 1)))
            --row;
        runs.append({row, end - row});
        shifts += keptBelow;
    }
    if (runs.isEmpty())
        return;

    if (shifts <= KShiftsPerRow * aModel.rowCount()) {
        for (const QPair<int, int>& run : runs)
            aModel.removeRows(run.first, run.second);
        return;
    }
    // Too many runs: every row from the first one that goes is taken out, from
    // the bottom (no shifting), and those that stay are put back in order.
    const int first = runs.last().first;
    QList<QList<QStandardItem*>> kept;
    while (aModel.rowCount() > first) {
        QList<QStandardItem*> items = aModel.takeRow(aModel.rowCount() - 1);
        if (!items.isEmpty() && aIds.contains(IdOf(items.first())))
            kept.append(items);
        else
            qDeleteAll(items);
    }
    for (auto row = kept.crbegin(); row != kept.crend(); ++row)
        aModel.appendRow(*row);
}

} // namespace

void DownloadRows::Merge(QStandardItemModel& aModel, const QList<Row>& aRows)
{
    // Every lookup goes through a hash: a server may list tens of thousands of
    // downloads, and each change notification brings the whole list again.
    QSet<int> ids;
    ids.reserve(aRows.size());
    for (const Row& download : aRows)
        ids.insert(download.iId);
    RemoveRowsNotIn(aModel, ids);

    // The first row of each id, as the rows stand now.
    QHash<int, int> rowOfId;
    rowOfId.reserve(aModel.rowCount() + aRows.size());
    for (int row = aModel.rowCount() - 1; row >= 0; --row)
        rowOfId.insert(Id(aModel, row), row);

    for (const Row& download : aRows) {
        const auto found = rowOfId.constFind(download.iId);
        if (found != rowOfId.constEnd()) {
            const int row = found.value();
            for (int column = 0; column < download.iTexts.size() && column < aModel.columnCount(); ++column)
                aModel.setData(aModel.index(row, column), download.iTexts.at(column), Qt::DisplayRole);
            continue;
        }
        QList<QStandardItem*> items;
        for (const QString& text : download.iTexts)
            items.append(new QStandardItem(text));
        if (items.isEmpty())
            items.append(new QStandardItem);
        items.first()->setData(download.iId, KIdRole);
        rowOfId.insert(download.iId, aModel.rowCount());
        aModel.appendRow(items);
    }
}

int DownloadRows::Id(const QStandardItemModel& aModel, int aRow)
{
    return IdOf(aModel.item(aRow, 0));
}
