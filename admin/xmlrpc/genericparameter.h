#ifndef GENERICPARAMETER_H
#define GENERICPARAMETER_H

#include <QByteArray>
#include <QGenericArgument>

// One value of the administration protocol. The type name is spelled exactly as
// Qt's meta-object system spells the held value's type in a slot signature
// ("int", "QString", "GenericParameterStruct", ...), so that a call's
// parameters can be handed to a slot through AsQGenericArgument().
class GenericParameter
{
public:
    GenericParameter();
    // Copies carry no value: struct and list copies rely on this and copy only
    // their elements, and a copy never shares or double-frees a held value.
    GenericParameter(const GenericParameter& aOther);
    GenericParameter& operator=(const GenericParameter& aOther);
    virtual ~GenericParameter();

    QByteArray Type() const;
    // Empty (no name, no data) unless this is a Parameter<T>; an empty argument
    // ends QMetaObject::invokeMethod's argument list.
    virtual QGenericArgument AsQGenericArgument();

    void* iValue;
    QByteArray iType;
};

#endif // GENERICPARAMETER_H
