#ifndef IDLISTMODEL_H
#define IDLISTMODEL_H

#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QStandardItemModel>
#include <QString>

class QAbstractItemView;

// The list model of the settings tabs: one row per record the server holds,
// showing a text and keeping the record's id under KIdRole.
class IdListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    static const int KIdRole = Qt::UserRole + 1;

    explicit IdListModel(QObject* aParent = nullptr);

    // Replaces every row (and the header). The model stays on its views, so
    // their selection models survive a refill.
    void setRows(const QList<QPair<QString, int>>& aRows);

    // The id of the row at aIndex; -1 for an invalid index.
    static int idAt(const QModelIndex& aIndex);
    // The first row holding aId; invalid when no row does or aId is negative.
    QModelIndex indexOfId(int aId) const;
    // Makes the row holding aId current in aView again, after a refill
    // cleared it; false when no row holds aId any more.
    bool selectId(QAbstractItemView* aView, int aId) const;
};

#endif // IDLISTMODEL_H
