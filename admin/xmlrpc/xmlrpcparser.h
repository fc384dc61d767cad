#ifndef XMLRPCPARSER_H
#define XMLRPCPARSER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QXmlStreamReader>

#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"
#include "xmlrpc/namedgenericparameter.h"

// Reads administration documents into value trees. Method calls are reported
// only through foundMethodCall; method responses are handed to the receiver's
// fixed slot methodResponse(GenericParameterPtr). Nothing is ever invoked by a
// name read from a document.
//
// A document is delivered only once it has been read to its end without error:
// a DOCTYPE, an entity other than the predefined ones, nesting deeper than
// KMaxDepth elements, malformed or truncated XML, an int that is no 32-bit
// number, and a method response without exactly one result or one fault
// refuse the whole document. A fault is delivered as a null result.
class XMLRPCParser : public QObject
{
    Q_OBJECT

public:
    static constexpr int KMaxDepth = 32;

    XMLRPCParser();
    ~XMLRPCParser() override;

    // Returns true when the document was accepted and its calls and responses
    // delivered (in document order, before the return); false when it was
    // refused and nothing was delivered.
    bool parse(const QByteArray& aDocument, QObject* aReceiver = nullptr);
    bool parse(const char* aData, int aLength, QObject* aReceiver = nullptr);

signals:
    // The list lives only for the emission: keep the values' handles, not the list.
    void foundMethodCall(const QString& aName, GenericParameterList& aParameters);

private:
    struct Delivery
    {
        bool iIsCall;
        QString iName;
        GenericParameterList iParameters;
        GenericParameterPtr iResult;
    };

    bool readNextToken();
    QString readText();
    void skipElement();
    template <typename ReadChild>
    void readChildren(ReadChild aReadChild);
    void readMethodCall();
    void readMethodResponse();
    bool readFault();
    void readParams(GenericParameterList& aParameters);
    GenericParameterPtr readParam();
    GenericParameterPtr readValue();
    GenericParameterPtr readArray();
    GenericParameterPtr readData();
    GenericParameterPtr readStruct();
    NamedGenericParameter readMember();
    void deliver(Delivery& aDelivery);

    QByteArray iData;
    QXmlStreamReader iReader;
    QObject* iReceiver;
    int iDepth;
    QList<Delivery> iDeliveries;
};

#endif // XMLRPCPARSER_H
