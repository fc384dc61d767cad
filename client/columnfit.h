#pragma once

#include <QList>
#include <QObject>

class QTreeView;

// Column widths for a view whose names or paths may be of any length: every
// column as wide as what it shows, except that the elastic columns (names and
// paths) give up width until all columns fit in the viewport; the view then
// elides them in the middle, and BoundedTextDelegate shows an elided text
// whole in its tool tip. Fitted again whenever the viewport's size changes.
class ColumnFit : public QObject
{
    Q_OBJECT

public:
    // Narrowest an elastic column becomes, so that a few characters of each
    // name stay readable.
    static constexpr int KMinimumElasticWidth = 120;

    // A child of aView.
    ColumnFit(QTreeView& aView, const QList<int>& aElasticColumns);

    // Sizes the columns to what they show now.
    void fit();

    // The widths that fit aAvailable: the fixed columns keep theirs, the
    // elastic ones share what is left, none getting more than it wants (the
    // narrowest keep theirs, the others split the rest evenly), and none less
    // than KMinimumElasticWidth.
    static QList<int> fittedWidths(const QList<int>& aWanted, const QList<int>& aElasticColumns,
                                   int aAvailable);

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    QTreeView& iView;
    QObject* iViewport;
    QList<int> iElasticColumns;
    bool iFitting = false;
};
