#ifndef GENERICPARAMETERSTRUCT_H
#define GENERICPARAMETERSTRUCT_H

#include <QList>
#include <QMetaType>

#include "xmlrpc/genericparameter.h"
#include "xmlrpc/namedgenericparameter.h"

// The members of an XML-RPC struct, in insertion order; names may repeat. As a
// value it always travels inside a Parameter<GenericParameterStruct>, so its own
// type name stays empty.
class GenericParameterStruct : public GenericParameter
{
public:
    GenericParameterStruct() = default;
    // Copies share each member's value with the source.
    GenericParameterStruct(const GenericParameterStruct& aOther) = default;
    GenericParameterStruct& operator=(const GenericParameterStruct& aOther) = default;
    ~GenericParameterStruct() override = default;

    int count() const;
    // aIndex must lie in 0 .. count()-1.
    NamedGenericParameter& operator[](int aIndex);
    const NamedGenericParameter& operator[](int aIndex) const;
    void append(const NamedGenericParameter& aMember);
    // The value of the first member named exactly aName, or a null handle.
    GenericParameterPtr ParameterByName(const QString& aName) const;

    QList<NamedGenericParameter> iMembers;
};

Q_DECLARE_METATYPE(GenericParameterStruct)

#endif // GENERICPARAMETERSTRUCT_H
