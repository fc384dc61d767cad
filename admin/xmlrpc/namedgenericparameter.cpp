/*
 * Copies the name and shares the value through its handle.
 */
#include "xmlrpc/namedgenericparameter.h"

NamedGenericParameter::NamedGenericParameter(const QString& aName,
                                             const GenericParameterPtr& aParameter)
    : iName(aName), iParameter(aParameter)
{
}
