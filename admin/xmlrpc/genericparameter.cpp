/*
 * Keeps the base free of any payload: copying ignores the source, assignment leaves the target's
 * own value and type name untouched, and destruction frees nothing.
 */
#include "xmlrpc/genericparameter.h"

GenericParameter::GenericParameter() : iValue(nullptr) {}

GenericParameter::GenericParameter(const GenericParameter&) : iValue(nullptr) {}

GenericParameter& GenericParameter::operator=(const GenericParameter&)
{
    return *this;
}

GenericParameter::~GenericParameter() = default;

QByteArray GenericParameter::Type() const
{
    return iType;
}

QGenericArgument GenericParameter::AsQGenericArgument()
{
    return QGenericArgument();
}
