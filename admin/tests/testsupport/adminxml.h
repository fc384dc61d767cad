#ifndef ADMINXML_H
#define ADMINXML_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Request documents written as the administration protocol's XML text, so
// that a test row shows exactly what a client sends. Value snippets go
// inside "value" elements.
namespace AdminXml {
QByteArray call(QString const& aMethod, QList<QByteArray> const& aParameters = {});
QByteArray str(QString const& aText);
QByteArray num(int aValue);
QByteArray boolean(bool aValue);
QByteArray array(QList<QByteArray> const& aElements);
QByteArray record(QList<QPair<QString, QByteArray>> const& aMembers);

// A reply document as one line of text: the result as xmlrpcValueText
// writes it, or fault{<code>:<text>} for a fault.
QString replyText(QByteArray const& aDocument);
} // namespace AdminXml

#endif // ADMINXML_H
