#include "columnfit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

ColumnFit::ColumnFit(QTreeView& aView, const QList<int>& aElasticColumns)
    : QObject(&aView), iView(aView), iViewport(aView.viewport()), iElasticColumns(aElasticColumns)
{
    iView.setTextElideMode(Qt::ElideMiddle);
    iViewport->installEventFilter(this);
}

void ColumnFit::fit()
{
    // Resizing may bring or take the scroll bars, which resizes the viewport.
    if (iFitting)
        return;
    iFitting = true;
    QHeaderView* header = iView.header();
    QList<int> wanted;
    for (int column = 0; column < header->count(); ++column) {
        iView.resizeColumnToContents(column);
        wanted.append(header->sectionSize(column));
    }
    const int available = iView.viewport()->width();
    const QList<int> widths =
        available > 0 ? fittedWidths(wanted, iElasticColumns, available) : wanted;
    for (int column = 0; column < widths.size(); ++column)
        header->resizeSection(column, widths.at(column));
    iFitting = false;
}

bool ColumnFit::eventFilter(QObject* aObject, QEvent* aEvent)
{
    // Compared with the pointer kept, since the view may be half destroyed
    // while its viewport still receives events.
    if (aEvent->type() == QEvent::Resize && aObject == iViewport)
        fit();
    return QObject::eventFilter(aObject, aEvent);
}

QList<int> ColumnFit::fittedWidths(const QList<int>& aWanted, const QList<int>& aElasticColumns,
                                   int aAvailable)
{
    QList<int> widths = aWanted;
    int fixed = 0;
    int elasticWanted = 0;
    QList<int> elastic;
    for (int column = 0; column < aWanted.size(); ++column) {
        if (aElasticColumns.contains(column)) {
            elastic.append(column);
            elasticWanted += aWanted.at(column);
        } else {
            fixed += aWanted.at(column);
        }
    }
    if (elastic.isEmpty() || fixed + elasticWanted <= aAvailable)
        return widths;

    // Narrowest first: each takes what it wants while that is no more than
    // an even share of what is left, the rest split the remainder evenly.
    std::sort(elastic.begin(), elastic.end(),
              [&aWanted](int aLeft, int aRight) { return aWanted.at(aLeft) < aWanted.at(aRight); });
    int room = aAvailable - fixed;
    for (int i = 0; i < elastic.size(); ++i) {
        const int share = room / int(elastic.size() - i);
        const int width = qMax(KMinimumElasticWidth, qMin(aWanted.at(elastic.at(i)), share));
        widths[elastic.at(i)] = width;
        room -= width;
    }
    return widths;
}
