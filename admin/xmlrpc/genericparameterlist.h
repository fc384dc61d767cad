#ifndef GENERICPARAMETERLIST_H
#define GENERICPARAMETERLIST_H

#include <QList>
#include <QMetaType>

#include "xmlrpc/genericparameter.h"
#include "xmlrpc/genericparameterptr.h"

// The elements of an XML-RPC array (inside a Parameter<GenericParameterList>)
// or, used bare, the parameters of a method call. Entries may be null; copies
// share the values.
class GenericParameterList : public GenericParameter, public QList<GenericParameterPtr>
{
public:
    GenericParameterList() = default;
    GenericParameterList(const GenericParameterList& aOther) = default;
    GenericParameterList& operator=(const GenericParameterList& aOther) = default;
    ~GenericParameterList() override = default;
};

Q_DECLARE_METATYPE(GenericParameterList)

#endif // GENERICPARAMETERLIST_H
