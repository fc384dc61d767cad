/*
 * Brings the model in line with a fresh download list, matching rows by id and not by position.
 * Rows that left the list go first; then each download either rewrites its row or is appended.
 */
#include "downloadrows.h"

#include <QStandardItemModel>

namespace {

bool Contains(const QList<DownloadRows::Row>& aRows, int aId)
{
    for (const DownloadRows::Row& row : aRows) {
        if (row.iId == aId)
            return true;
    }
    return false;
}

int FindRow(const QStandardItemModel& aModel, int aId)
{
    for (int row = 0; row < aModel.rowCount(); ++row) {
        if (DownloadRows::Id(aModel, row) == aId)
            return row;
    }
    return -1;
}

} // namespace

void DownloadRows::Merge(QStandardItemModel& aModel, const QList<Row>& aRows)
{
    // After a removal the next row takes the same number, so the counter stays: with ids 5, 7, 9
    // and 7 gone, 9 moves to row 1 and is checked there.
    for (int row = 0; row < aModel.rowCount();) {
        if (Contains(aRows, Id(aModel, row)))
            ++row;
        else
            aModel.removeRow(row);
    }

    for (const Row& download : aRows) {
        // Searched in the live model, so a repeated id updates the row just appended.
        const int row = FindRow(aModel, download.iId);
        if (row >= 0) {
            for (int column = 0; column < download.iTexts.size() && column < aModel.columnCount(); ++column)
                aModel.setData(aModel.index(row, column), download.iTexts.at(column), Qt::DisplayRole);
            continue;
        }
        QList<QStandardItem*> items;
        for (const QString& text : download.iTexts)
            items.append(new QStandardItem(text));
        // The id needs a first cell, even without texts.
        if (items.isEmpty())
            items.append(new QStandardItem);
        items.first()->setData(download.iId, KIdRole);
        aModel.appendRow(items);
    }
}

int DownloadRows::Id(const QStandardItemModel& aModel, int aRow)
{
    const QStandardItem* item = aModel.item(aRow, 0);
    if (!item)
        return -1;
    bool ok = false;
    const int id = item->data(KIdRole).toInt(&ok);
    return ok ? id : -1;
}
