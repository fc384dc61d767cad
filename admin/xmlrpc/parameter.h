#ifndef PARAMETER_H
#define PARAMETER_H

#include "xmlrpc/genericparameter.h"

// A GenericParameter holding its own heap copy of one value of type T under
// the type name the caller gives (always the name Qt uses for T).
template <typename T> class Parameter : public GenericParameter
{
public:
    Parameter(const T& aValue, const QByteArray& aType)
    {
        iValue = new T(aValue);
        iType = aType;
    }

    // A copy would have to own a second value; nothing needs one.
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    ~Parameter() override { delete static_cast<T*>(iValue); }

    QGenericArgument AsQGenericArgument() override
    {
        return QGenericArgument(iType.constData(), iValue);
    }
};

#endif // PARAMETER_H
