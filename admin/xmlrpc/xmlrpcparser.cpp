#include "xmlrpc/xmlrpcparser.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaObject>

#include "xmlrpc/genericparameterstruct.h"
#include "xmlrpc/parameter.h"
#include "xmlrpc/xmlrpcstringcodec.h"

XMLRPCParser::XMLRPCParser() : iReceiver(nullptr), iDepth(0) {}

XMLRPCParser::~XMLRPCParser() = default;

bool XMLRPCParser::parse(const char* aData, int aLength, QObject* aReceiver)
{
    // QByteArray takes a negative length to mean NUL-terminated data and would search for the
    // terminator, so such lengths become 0.
    return parse(QByteArray(aData, aLength > 0 ? aLength : 0), aReceiver);
}

// True means the document was well formed and not refused; it does not mean that a call was found
// or that a response reached its receiver. If a good call is followed by broken markup, nothing is
// delivered.
bool XMLRPCParser::parse(const QByteArray& aDocument, QObject* aReceiver)
{
    iData = aDocument;
    iReader.clear();
    iReader.addData(iData);
    iReceiver = aReceiver;
    // A refused document can leave the counter above zero, which would use up part of the next
    // document's depth allowance.
    iDepth = 0;
    iDeliveries.clear();

    // Calls and responses are found at any depth; other elements are walked
    // through, not skipped.
    while (readNextToken()) {
        if (!iReader.isStartElement())
            continue;
        if (iReader.name() == QLatin1String("methodCall"))
            readMethodCall();
        else if (iReader.name() == QLatin1String("methodResponse"))
            readMethodResponse();
    }

    if (iReader.hasError()) {
        qDebug() << "XMLRPCParser::parse: document refused:" << iReader.errorString() << "at line"
                 << iReader.lineNumber() << "column" << iReader.columnNumber();
        iDeliveries.clear();
        return false;
    }

    // Delivered from a local list so that a slot's own use of the parser's
    // state cannot disturb the remaining deliveries.
    QList<Delivery> deliveries;
    deliveries.swap(iDeliveries);
    for (Delivery& delivery : deliveries)
        deliver(delivery);
    return true;
}

void XMLRPCParser::deliver(Delivery& aDelivery)
{
    if (aDelivery.iIsCall) {
        emit foundMethodCall(aDelivery.iName, aDelivery.iParameters);
        return;
    }
    if (!iReceiver) {
        qDebug() << "XMLRPCParser::parse: method response dropped, no receiver";
        return;
    }
    // The direct connection runs the slot before parse() returns. The slot is looked up by the
    // type name as spelled in Q_ARG, so its signature must use that same spelling.
    if (!QMetaObject::invokeMethod(iReceiver, "methodResponse", Qt::DirectConnection,
                                   Q_ARG(GenericParameterPtr, aDelivery.iResult))) {
        qDebug() << "XMLRPCParser::parse: receiver has no slot methodResponse(GenericParameterPtr)";
    }
}

// Every reading loop takes its tokens here, so the refusals of hostile input
// apply at every level and end all loops at once.
bool XMLRPCParser::readNextToken()
{
    // Also true once an error has been raised, which is how one refusal stops all the enclosing
    // loops.
    if (iReader.atEnd())
        return false;
    switch (iReader.readNext()) {
    // The DOCTYPE comes before the root element, so stopping here means no entity it declares is
    // ever expanded in the body.
    case QXmlStreamReader::DTD:
        iReader.raiseError(QStringLiteral("DOCTYPE refused"));
        return false;
    case QXmlStreamReader::EntityReference:
        iReader.raiseError(QStringLiteral("entity reference refused"));
        return false;
    // The root element is level 1, and an element at exactly KMaxDepth is still accepted.
    case QXmlStreamReader::StartElement:
        // Each level costs a stack frame in the readers below.
        if (++iDepth > KMaxDepth) {
            iReader.raiseError(QStringLiteral("elements nested deeper than %1").arg(KMaxDepth));
            return false;
        }
        return true;
    case QXmlStreamReader::EndElement:
        --iDepth;
        return true;
    case QXmlStreamReader::Invalid:
        return false;
    default:
        // Text, comments and the document start are passed on for the loops to ignore; at the
        // document end atEnd() is true and the loops stop.
        return !iReader.atEnd();
    }
}

// Text of a text-only element whose start was just read; a child element in
// it is a reader error.
QString XMLRPCParser::readText()
{
    const QString text = iReader.readElementText();
    // readElementText() has consumed the end tag without going through readNextToken(), so the
    // level is given back here. After an error the count no longer matters.
    if (!iReader.hasError())
        --iDepth;
    return text;
}

void XMLRPCParser::skipElement()
{
    // With the unwanted element at level 4, its children raise the count to 5 and bring it back to
    // 4; its own end tag makes it 3 and ends the loop.
    const int depth = iDepth;
    while (iDepth >= depth && readNextToken()) {
    }
}

// Walks the children of the element whose start was just read, up to its end.
// aReadChild reads a child it knows by name and returns true; every other child
// is skipped whole.
template <typename ReadChild>
void XMLRPCParser::readChildren(ReadChild aReadChild)
{
    while (readNextToken()) {
        // Children have been consumed whole by now, so this end tag belongs to the parent. A child
        // reader that stopped early would end this loop too soon.
        if (iReader.isEndElement())
            break;
        if (!iReader.isStartElement())
            continue;
        // The name is a view into the reader, so a callback must finish comparing it before it
        // reads on. Returning false promises that nothing was consumed.
        if (!aReadChild(iReader.name()))
            skipElement();
    }
}

void XMLRPCParser::readMethodCall()
{
    Delivery call{true, QString(), GenericParameterList(), GenericParameterPtr()};
    readChildren([&](QStringView aName) {
        if (aName == QLatin1String("methodName"))
            call.iName = readText();
        else if (aName == QLatin1String("params"))
            readParams(call.iParameters);
        else
            return false;
        return true;
    });
    // Queued even when a name is missing or an error cut the reading short; in the error case
    // parse() empties the queue.
    iDeliveries.append(call);
}

// A response carries exactly one typed result or exactly one well-formed
// fault. Anything else refuses the document: a client that took it for an
// answer would match every later reply to the wrong request. A fault
// delivers a null result, so a null result always means a fault.
void XMLRPCParser::readMethodResponse()
{
    Delivery response{false, QString(), GenericParameterList(), GenericParameterPtr()};
    int results = 0;
    int faults = 0;
    bool faultWellFormed = false;
    readChildren([&](QStringView aName) {
        if (aName == QLatin1String("params")) {
            GenericParameterList params;
            readParams(params);
            results += params.count();
            if (!params.isEmpty())
                response.iResult = params.first();
        } else if (aName == QLatin1String("fault")) {
            ++faults;
            faultWellFormed = readFault();
        } else {
            return false;
        }
        return true;
    });
    if (iReader.hasError())
        return;
    bool const wellFormed = faults == 0 ? results == 1 && !response.iResult.isNull()
                                        : faults == 1 && results == 0 && faultWellFormed;
    if (!wellFormed) {
        iReader.raiseError(QStringLiteral("a method response needs exactly one result or fault"));
        return;
    }
    iDeliveries.append(response);
}

// True when the fault holds a struct with an int "faultCode" and a string
// "faultString".
bool XMLRPCParser::readFault()
{
    GenericParameterPtr const value = readParam();
    if (value.isNull() || value->Type() != "GenericParameterStruct" || !value->iValue)
        return false;
    const auto* members = static_cast<const GenericParameterStruct*>(value->iValue);
    GenericParameterPtr const code = members->ParameterByName(QStringLiteral("faultCode"));
    GenericParameterPtr const text = members->ParameterByName(QStringLiteral("faultString"));
    return !code.isNull() && code->Type() == "int" && !text.isNull() && text->Type() == "QString";
}

void XMLRPCParser::readParams(GenericParameterList& aParameters)
{
    readChildren([&](QStringView aName) {
        if (aName != QLatin1String("param"))
            return false;
        // A param without a usable value is appended as a null handle, so later parameters keep
        // their positions.
        aParameters.append(readParam());
        return true;
    });
}

// The one value inside a <param> or a <fault>.
GenericParameterPtr XMLRPCParser::readParam()
{
    GenericParameterPtr value;
    readChildren([&](QStringView aName) {
        if (aName != QLatin1String("value"))
            return false;
        value = readValue();
        return true;
    });
    return value;
}

GenericParameterPtr XMLRPCParser::readValue()
{
    GenericParameterPtr value;
    readChildren([&](QStringView aName) {
        if (aName == QLatin1String("double")) {
            value = GenericParameterPtr(new Parameter<double>(readText().toDouble(), "double"));
        } else if (aName == QLatin1String("int") || aName == QLatin1String("i4")) {
            // Read as 0, a number past 32 bits or no number at all would
            // stand for a real id (two downloads would both be 0).
            bool ok = false;
            const int number = readText().trimmed().toInt(&ok, 10);
            if (!ok) {
                iReader.raiseError(QStringLiteral("an int that is no 32-bit number"));
                return true;
            }
            value = GenericParameterPtr(new Parameter<int>(number, "int"));
        } else if (aName == QLatin1String("boolean")) {
            bool ok = false;
            const bool truth = readText().trimmed().toInt(&ok, 10) == 1 && ok;
            value = GenericParameterPtr(new Parameter<bool>(truth, "bool"));
        } else if (aName == QLatin1String("string")) {
            value = GenericParameterPtr(
                new Parameter<QString>(XMLRPCStringCodec::decode(readText()), "QString"));
        } else if (aName == QLatin1String("dateTime.iso8601")) {
            value = GenericParameterPtr(new Parameter<QDateTime>(
                QDateTime::fromString(readText(), Qt::ISODate), "QDateTime"));
        } else if (aName == QLatin1String("array")) {
            value = readArray();
        } else if (aName == QLatin1String("struct")) {
            value = readStruct();
        } else {
            return false;
        }
        return true;
    });
    return value;
}

// Without a data child the result is null, whereas an empty data child gives an empty list.
GenericParameterPtr XMLRPCParser::readArray()
{
    GenericParameterPtr value;
    readChildren([&](QStringView aName) {
        if (aName != QLatin1String("data"))
            return false;
        value = readData();
        return true;
    });
    return value;
}

GenericParameterPtr XMLRPCParser::readData()
{
    GenericParameterList elements;
    readChildren([&](QStringView aName) {
        if (aName != QLatin1String("value"))
            return false;
        // Untyped and unrecognised values vanish from arrays.
        const GenericParameterPtr element = readValue();
        // Dropping a null moves later elements forward: of three values with an untyped second,
        // the third ends up at index 1.
        if (!element.isNull())
            elements.append(element);
        return true;
    });
    return GenericParameterPtr(
        new Parameter<GenericParameterList>(elements, "GenericParameterList"));
}

GenericParameterPtr XMLRPCParser::readStruct()
{
    GenericParameterStruct members;
    readChildren([&](QStringView aName) {
        if (aName != QLatin1String("member"))
            return false;
        // Unlike array elements, members with a null value are kept.
        members.append(readMember());
        return true;
    });
    return GenericParameterPtr(
        new Parameter<GenericParameterStruct>(members, "GenericParameterStruct"));
}

// Name and value may come in either order. A missing name stays empty, and the name is not passed
// through XMLRPCStringCodec.
NamedGenericParameter XMLRPCParser::readMember()
{
    QString name;
    GenericParameterPtr value;
    readChildren([&](QStringView aName) {
        if (aName == QLatin1String("name"))
            name = readText();
        else if (aName == QLatin1String("value"))
            value = readValue();
        else
            return false;
        return true;
    });
    return NamedGenericParameter(name, value);
}
