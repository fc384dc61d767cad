#pragma once

#include <QStyledItemDelegate>

// The item delegate of every view that shows names and paths from the server:
// it lays out at most UIUtils::KMaxDisplayLength characters of a text, so that
// one name of millions of characters cannot slow painting. The model keeps the
// whole text for requests; a text shortened here, or elided because its
// column is narrower, shows whole in its tool tip.
class BoundedTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit BoundedTextDelegate(QObject* aParent = nullptr);

    QString displayText(const QVariant& aValue, const QLocale& aLocale) const override;
    bool helpEvent(QHelpEvent* aEvent, QAbstractItemView* aView, const QStyleOptionViewItem& aOption,
                   const QModelIndex& aIndex) override;
};
