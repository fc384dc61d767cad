#include "boundedtextdelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

#include "uiutils.h"

BoundedTextDelegate::BoundedTextDelegate(QObject* aParent) : QStyledItemDelegate(aParent)
{
}

QString BoundedTextDelegate::displayText(const QVariant& aValue, const QLocale& aLocale) const
{
    if (aValue.userType() == QMetaType::QString)
        return QStyledItemDelegate::displayText(UIUtils::DisplayText(aValue.toString()), aLocale);
    return QStyledItemDelegate::displayText(aValue, aLocale);
}

bool BoundedTextDelegate::helpEvent(QHelpEvent* aEvent, QAbstractItemView* aView,
                                    const QStyleOptionViewItem& aOption, const QModelIndex& aIndex)
{
    if (aEvent && aEvent->type() == QEvent::ToolTip && !aIndex.data(Qt::ToolTipRole).isValid()) {
        const QVariant value = aIndex.data(Qt::DisplayRole);
        // A text the cell shows shortened, by its length or by its column's
        // width, shows whole here.
        if (value.userType() == QMetaType::QString &&
            (value.toString().size() > UIUtils::KMaxDisplayLength ||
             sizeHint(aOption, aIndex).width() > aOption.rect.width())) {
            // Escaped, so that a name that looks like markup shows as written.
            const QString text = UIUtils::DisplayText(value.toString(), UIUtils::KMaxToolTipLength);
            QToolTip::showText(aEvent->globalPos(),
                               QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()), aView);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(aEvent, aView, aOption, aIndex);
}
