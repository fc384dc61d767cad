/*
 * Builds request documents from nested snippets and turns reply documents into one line of text.
 * The value functions return an element without its "value" wrapper, which call(), array() and
 * record() add, so snippets nest to any depth. replyText() sends faults to a small reader of its
 * own and gives other replies to the program's parser, whose result a ReplyCatcher holds until it
 * is written as text.
 */
#include "testsupport/adminxml.h"

#include <QObject>
#include <QXmlStreamReader>

#include "testsupport/xmlrpcvaluetext.h"
#include "xmlrpc/xmlrpcparser.h"
#include "xmlrpc/xmlrpcstringcodec.h"

namespace {
QByteArray escaped(QString const& aText)
{
    return aText.toHtmlEscaped().toUtf8();
}

QString faultText(QByteArray const& aDocument)
{
    QXmlStreamReader reader(aDocument);
    QString code;
    QString text;
    // readNextStartElement() also returns false at an end element, so atEnd() keeps the loop going
    // through the closing tags until the document is over or broken.
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("int"))
            code = reader.readElementText();
        else if (reader.isStartElement() && reader.name() == QLatin1String("string"))
            text = reader.readElementText();
        else
            reader.readNext();
    }
    // Both parts go in with one arg() call, so a "%1" or "%2" inside them is not replaced again.
    // Code 2 with the text "Unknown" gives fault{2:Unknown}.
    return QStringLiteral("fault{%1:%2}").arg(code, text);
}
} // namespace

// Receives the one result of a parsed reply.
class ReplyCatcher : public QObject
{
    Q_OBJECT
public:
    GenericParameterPtr iResult;
    int iCount = 0;

public slots:
    // The count lets replyText() tell one result from none or several; iResult alone would show
    // just the last.
    void methodResponse(GenericParameterPtr aParam)
    {
        iResult = aParam;
        ++iCount;
    }
};

QByteArray AdminXml::call(QString const& aMethod, QList<QByteArray> const& aParameters)
{
    QByteArray document = "<methodCall><methodName>" + escaped(aMethod) + "</methodName><params>";
    for (QByteArray const& parameter : aParameters)
        document += "<param><value>" + parameter + "</value></param>";
    return document + "</params></methodCall>";
}

// The codec runs first and the XML escaping last, so markup characters left by the codec are
// escaped as well.
QByteArray AdminXml::str(QString const& aText)
{
    // Encoded as every client of the protocol encodes its strings.
    return "<string>" + escaped(QString::fromLatin1(XMLRPCStringCodec::encode(aText))) +
           "</string>";
}

QByteArray AdminXml::num(int aValue)
{
    return "<int>" + QByteArray::number(aValue) + "</int>";
}

QByteArray AdminXml::boolean(bool aValue)
{
    return aValue ? "<boolean>1</boolean>" : "<boolean>0</boolean>";
}

QByteArray AdminXml::array(QList<QByteArray> const& aElements)
{
    QByteArray text = "<array><data>";
    for (QByteArray const& element : aElements)
        text += "<value>" + element + "</value>";
    return text + "</data></array>";
}

QByteArray AdminXml::record(QList<QPair<QString, QByteArray>> const& aMembers)
{
    QByteArray text = "<struct>";
    for (auto const& member : aMembers)
        text += "<member><name>" + escaped(member.first) + "</name><value>" + member.second +
                "</value></member>";
    return text + "</struct>";
}

QString AdminXml::replyText(QByteArray const& aDocument)
{
    if (aDocument.contains("<fault>"))
        return faultText(aDocument);
    XMLRPCParser parser;
    ReplyCatcher catcher;
    // The catcher lives only in this function, so the result must have arrived by the time parse()
    // returns. A failed reply is shown whole, which puts the document into the test's failure
    // message.
    if (!parser.parse(aDocument, &catcher) || catcher.iCount != 1)
        return QStringLiteral("unreadable:") + QString::fromUtf8(aDocument);
    return xmlrpcValueText(catcher.iResult);
}

#include "adminxml.moc"
