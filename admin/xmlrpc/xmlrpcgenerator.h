#ifndef XMLRPCGENERATOR_H
#define XMLRPCGENERATOR_H

#include <QByteArray>
#include <QString>

#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"

// Writes the documents of the administration protocol: UTF-8, no XML
// declaration, no whitespace between elements.
class XMLRPCGenerator
{
public:
    XMLRPCGenerator() = delete;

    static QByteArray createRequestXML(const QString& aMethodName,
                                       const GenericParameterList& aParameters);
    static QByteArray createRequestXML(const QString& aMethodName);
    static QByteArray createRequestXML(const QString& aMethodName,
                                       const GenericParameterPtr& aParameter);
    static QByteArray createResponseXML(const GenericParameterPtr& aResult);
    static QByteArray createResponseFaultXML(int aCode, const QString& aText);
};

#endif // XMLRPCGENERATOR_H
