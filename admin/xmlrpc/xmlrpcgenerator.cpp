/*
 * Serialises trees of parameters into request, response and fault documents. The request and
 * response functions write a fixed envelope and leave the payload to writeValue(), which recurses
 * through createXMLForType() and the array and struct writers, choosing the element by the
 * parameter's type name. The writers of one document share a single QXmlStreamWriter, so start and
 * end calls must stay paired: an end call closes whichever element was opened last. The fault
 * document builds its small struct by hand, without parameter objects.
 */
#include "xmlrpc/xmlrpcgenerator.h"

#include <QXmlStreamWriter>

#include "xmlrpc/genericparameterstruct.h"
#include "xmlrpc/xmlrpcstringcodec.h"

// Declared ahead because writeValue() needs it, while its definition further down leads back to
// writeValue() through the array and struct writers.
void createXMLForType(const GenericParameterPtr& aParameter, QXmlStreamWriter& aWriter);

namespace {

// The cast is unchecked: the caller must already have matched Type() to T and made sure that
// iValue is not null. The reference lives only as long as the parameter does.
template <typename T> const T& valueOf(const GenericParameterPtr& aParameter)
{
    return *static_cast<const T*>(aParameter->iValue);
}

// Writes "<value>" with the typed value inside; an element with nothing inside
// comes out in its empty form "<value/>".
void writeValue(const GenericParameterPtr& aParameter, QXmlStreamWriter& aWriter)
{
    aWriter.writeStartElement(QStringLiteral("value"));
    createXMLForType(aParameter, aWriter);
    aWriter.writeEndElement();
}

// The name gets XML escaping from the writer but does not pass through XMLRPCStringCodec, unlike
// string values.
void writeMember(const QString& aName, const GenericParameterPtr& aValue, QXmlStreamWriter& aWriter)
{
    aWriter.writeStartElement(QStringLiteral("member"));
    aWriter.writeTextElement(QStringLiteral("name"), aName);
    writeValue(aValue, aWriter);
    aWriter.writeEndElement();
}

} // namespace

// Expects a parameter whose type is "GenericParameterList". A null entry still gets its own empty
// value element, so the later entries keep their positions.
void createXMLForArray(const GenericParameterPtr& aParameter, QXmlStreamWriter& aWriter)
{
    const GenericParameterList& list = valueOf<GenericParameterList>(aParameter);
    aWriter.writeStartElement(QStringLiteral("array"));
    aWriter.writeStartElement(QStringLiteral("data"));
    for (const GenericParameterPtr& element : list)
        writeValue(element, aWriter);
    aWriter.writeEndElement();
    aWriter.writeEndElement();
}

// Expects a parameter whose type is "GenericParameterStruct". Repeated names are written as often
// as they occur, and a null member keeps its name beside an empty value.
void createXMLForStruct(const GenericParameterPtr& aParameter, QXmlStreamWriter& aWriter)
{
    const GenericParameterStruct& members = valueOf<GenericParameterStruct>(aParameter);
    aWriter.writeStartElement(QStringLiteral("struct"));
    for (int i = 0; i < members.count(); ++i)
        writeMember(members[i].iName, members[i].iParameter, aWriter);
    aWriter.writeEndElement();
}

// Writes nothing for a null handle and for any type the protocol does not
// write (date-times and plain placeholders), leaving the enclosing element empty.
void createXMLForType(const GenericParameterPtr& aParameter, QXmlStreamWriter& aWriter)
{
    // A handle can be non-null and still point to a plain GenericParameter, whose iValue is null;
    // valueOf() would dereference that.
    if (aParameter.isNull() || !aParameter->iValue)
        return;
    // These names must match, letter for letter, the ones given to Parameter when the value was
    // created, because the casts below depend on them.
    const QByteArray type = aParameter->Type();
    if (type == "int") {
        aWriter.writeTextElement(QStringLiteral("int"), QString::number(valueOf<int>(aParameter)));
    } else if (type == "bool") {
        aWriter.writeTextElement(QStringLiteral("boolean"), valueOf<bool>(aParameter)
                                                                ? QStringLiteral("1")
                                                                : QStringLiteral("0"));
    } else if (type == "QString") {
        // The codec runs first and the writer then escapes XML special characters in its result;
        // the parser undoes the two steps in the opposite order.
        aWriter.writeTextElement(
            QStringLiteral("string"),
            QString::fromLatin1(XMLRPCStringCodec::encode(valueOf<QString>(aParameter))));
    } else if (type == "double") {
        // Six significant digits are kept, so 1234567.0 is written as 1.23457e+06 and 0.1 as 0.1.
        aWriter.writeTextElement(QStringLiteral("double"),
                                 QString::number(valueOf<double>(aParameter), 'g', 6));
    } else if (type == "GenericParameterStruct") {
        createXMLForStruct(aParameter, aWriter);
    } else if (type == "GenericParameterList") {
        createXMLForArray(aParameter, aWriter);
    }
}

QByteArray XMLRPCGenerator::createRequestXML(const QString& aMethodName,
                                             const GenericParameterList& aParameters)
{
    // Must be declared before the writer, which keeps a pointer to it and appends the output
    // there.
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.writeStartElement(QStringLiteral("methodCall"));
    writer.writeTextElement(QStringLiteral("methodName"), aMethodName);
    writer.writeStartElement(QStringLiteral("params"));
    for (const GenericParameterPtr& parameter : aParameters) {
        writer.writeStartElement(QStringLiteral("param"));
        writeValue(parameter, writer);
        writer.writeEndElement();
    }
    // Closes params, then methodCall. With no parameters, params comes out as an empty element but
    // is still present.
    writer.writeEndElement();
    writer.writeEndElement();
    return document;
}

QByteArray XMLRPCGenerator::createRequestXML(const QString& aMethodName)
{
    return createRequestXML(aMethodName, GenericParameterList());
}

QByteArray XMLRPCGenerator::createRequestXML(const QString& aMethodName,
                                             const GenericParameterPtr& aParameter)
{
    GenericParameterList parameters;
    // A null handle is appended as well, so the request then has one param with an empty value,
    // not zero params.
    parameters.append(aParameter);
    return createRequestXML(aMethodName, parameters);
}

// A null result still produces a complete response holding one param with an empty value, which
// XMLRPCParser reads back as a null result.
QByteArray XMLRPCGenerator::createResponseXML(const GenericParameterPtr& aResult)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.writeStartElement(QStringLiteral("methodResponse"));
    writer.writeStartElement(QStringLiteral("params"));
    writer.writeStartElement(QStringLiteral("param"));
    writeValue(aResult, writer);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    return document;
}

QByteArray XMLRPCGenerator::createResponseFaultXML(int aCode, const QString& aText)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.writeStartElement(QStringLiteral("methodResponse"));
    writer.writeStartElement(QStringLiteral("fault"));
    writer.writeStartElement(QStringLiteral("value"));
    writer.writeStartElement(QStringLiteral("struct"));

    writer.writeStartElement(QStringLiteral("member"));
    writer.writeTextElement(QStringLiteral("name"), QStringLiteral("faultCode"));
    writer.writeStartElement(QStringLiteral("value"));
    // The code is written directly as an int element, the same form createXMLForType() gives an
    // int parameter.
    writer.writeTextElement(QStringLiteral("int"), QString::number(aCode));
    writer.writeEndElement();
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("member"));
    writer.writeTextElement(QStringLiteral("name"), QStringLiteral("faultString"));
    writer.writeStartElement(QStringLiteral("value"));
    writer.writeTextElement(QStringLiteral("string"), aText);
    writer.writeEndElement();
    writer.writeEndElement();

    // The four remaining end calls close struct, value, fault and methodResponse, in that order.
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    return document;
}
