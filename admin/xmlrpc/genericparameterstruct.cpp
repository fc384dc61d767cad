/*
 * Keeps struct members in a plain list; lookup by name is a linear scan over it.
 */
#include "xmlrpc/genericparameterstruct.h"

int GenericParameterStruct::count() const
{
    return iMembers.count();
}

NamedGenericParameter& GenericParameterStruct::operator[](int aIndex)
{
    return iMembers[aIndex];
}

const NamedGenericParameter& GenericParameterStruct::operator[](int aIndex) const
{
    return iMembers[aIndex];
}

void GenericParameterStruct::append(const NamedGenericParameter& aMember)
{
    iMembers.append(aMember);
}

GenericParameterPtr GenericParameterStruct::ParameterByName(const QString& aName) const
{
    for (const NamedGenericParameter& member : iMembers) {
        if (member.iName == aName)
            return member.iParameter;
    }
    // Callers cannot tell this from a member that was found but holds a null value.
    return GenericParameterPtr();
}
