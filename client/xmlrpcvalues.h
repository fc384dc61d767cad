#ifndef XMLRPCVALUES_H
#define XMLRPCVALUES_H

#include <QString>

#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"
#include "xmlrpc/genericparameterstruct.h"
#include "xmlrpc/parameter.h"

// Builds and reads the values of the administration protocol under the type
// names that the parser and generator use.
namespace XMLRPCValues {

inline GenericParameterPtr stringValue(const QString& aText)
{
    return GenericParameterPtr(new Parameter<QString>(aText, "QString"));
}

inline GenericParameterPtr intValue(int aValue)
{
    return GenericParameterPtr(new Parameter<int>(aValue, "int"));
}

inline GenericParameterPtr boolValue(bool aValue)
{
    return GenericParameterPtr(new Parameter<bool>(aValue, "bool"));
}

inline GenericParameterPtr structValue(const GenericParameterStruct& aStruct)
{
    return GenericParameterPtr(
        new Parameter<GenericParameterStruct>(aStruct, "GenericParameterStruct"));
}

inline GenericParameterPtr listValue(const GenericParameterList& aList)
{
    return GenericParameterPtr(new Parameter<GenericParameterList>(aList, "GenericParameterList"));
}

// The value held by a parameter of exactly that type name; null for a null
// handle and for any other type.
template <typename T> const T* held(const GenericParameterPtr& aValue, const char* aType)
{
    if (aValue.isNull() || !aValue->iValue || aValue->Type() != aType)
        return nullptr;
    return static_cast<const T*>(aValue->iValue);
}

} // namespace XMLRPCValues

#endif // XMLRPCVALUES_H
