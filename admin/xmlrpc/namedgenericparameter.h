#ifndef NAMEDGENERICPARAMETER_H
#define NAMEDGENERICPARAMETER_H

#include <QString>

#include "xmlrpc/genericparameterptr.h"

// One struct member: a case-sensitive name and a value that may be null.
class NamedGenericParameter
{
public:
    NamedGenericParameter(const QString& aName, const GenericParameterPtr& aParameter);

    QString iName;
    GenericParameterPtr iParameter;
};

#endif // NAMEDGENERICPARAMETER_H
