/*
 * Fills a list with texts and record ids and finds rows again by id, so that a caller can restore
 * the current row after a refill.
 */
#include "idlistmodel.h"

#include <QAbstractItemView>
#include <QStandardItem>

IdListModel::IdListModel(QObject* aParent) : QStandardItemModel(aParent) {}

void IdListModel::setRows(const QList<QPair<QString, int>>& aRows)
{
    // Drops the header too, so a caller that shows one sets it after this.
    clear();
    for (const QPair<QString, int>& row : aRows) {
        auto* item = new QStandardItem(row.first);
        item->setData(row.second, KIdRole);
        appendRow(item);
    }
}

int IdListModel::idAt(const QModelIndex& aIndex)
{
    return aIndex.isValid() ? aIndex.data(KIdRole).toInt() : -1;
}

QModelIndex IdListModel::indexOfId(int aId) const
{
    // Keeps idAt()'s -1 for "no row" from matching a stored id.
    if (aId < 0)
        return QModelIndex();
    for (int row = 0; row < rowCount(); ++row) {
        QModelIndex const candidate = index(row, 0);
        if (idAt(candidate) == aId)
            return candidate;
    }
    return QModelIndex();
}

bool IdListModel::selectId(QAbstractItemView* aView, int aId) const
{
    QModelIndex const row = indexOfId(aId);
    if (!row.isValid())
        return false;
    aView->setCurrentIndex(row);
    return true;
}
