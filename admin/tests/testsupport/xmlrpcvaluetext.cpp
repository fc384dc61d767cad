/*
 * Writes a tree of values as one line by asking each value for its type name and reading it as
 * that type. Lists and structs call xmlrpcValueText() again for their elements, so nesting needs
 * no extra code.
 */
#include "testsupport/xmlrpcvaluetext.h"

#include <QDateTime>
#include <QStringList>

#include "xmlrpc/genericparameterstruct.h"

namespace {
// The cast is unchecked: callers must have compared Type() with the name of T first.
template <typename T> const T& held(const GenericParameterPtr& aValue)
{
    return *static_cast<const T*>(aValue->iValue);
}

QString listText(const GenericParameterList& aList)
{
    QStringList parts;
    for (const GenericParameterPtr& element : aList)
        parts << xmlrpcValueText(element);
    return parts.join(QLatin1Char(','));
}
} // namespace

QString xmlrpcValueText(const GenericParameterPtr& aValue)
{
    if (aValue.isNull())
        return QStringLiteral("null");
    const QByteArray type = aValue->Type();
    if (type == "int")
        return QStringLiteral("int:%1").arg(held<int>(aValue));
    if (type == "bool")
        return held<bool>(aValue) ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    // 17 significant digits keep different doubles apart in the text: 1.5 stays 1.5, but 0.1
    // becomes 0.10000000000000001.
    if (type == "double")
        return QStringLiteral("double:%1").arg(held<double>(aValue), 0, 'g', 17);
    // Quotes inside the string are not escaped.
    if (type == "QString")
        return QStringLiteral("string:\"%1\"").arg(held<QString>(aValue));
    if (type == "QDateTime") {
        const QDateTime& dateTime = held<QDateTime>(aValue);
        return dateTime.isValid() ? QStringLiteral("datetime:") + dateTime.toString(Qt::ISODate)
                                  : QStringLiteral("datetime:invalid");
    }
    if (type == "GenericParameterList")
        return QStringLiteral("list[%1]").arg(listText(held<GenericParameterList>(aValue)));
    if (type == "GenericParameterStruct") {
        const GenericParameterStruct& members = held<GenericParameterStruct>(aValue);
        QStringList parts;
        // Members keep their order, so structs that differ only in member order give different
        // texts.
        for (int i = 0; i < members.count(); ++i)
            parts << members[i].iName + QLatin1Char('=') + xmlrpcValueText(members[i].iParameter);
        return QStringLiteral("struct{%1}").arg(parts.join(QLatin1Char(',')));
    }
    // Names an unexpected type instead of failing, so the comparison in the test shows it.
    return QStringLiteral("?") + QString::fromLatin1(type);
}

QString xmlrpcCallText(const QString& aName, const GenericParameterList& aParameters)
{
    return QStringLiteral("%1(%2)").arg(aName, listText(aParameters));
}
