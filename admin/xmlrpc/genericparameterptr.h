#ifndef GENERICPARAMETERPTR_H
#define GENERICPARAMETERPTR_H

#include <QMetaType>
#include <QSharedPointer>

#include "xmlrpc/genericparameter.h"

// Shared handle to one value; the last handle deletes it through its virtual
// destructor. Passed by value everywhere.
class GenericParameterPtr : public QSharedPointer<GenericParameter>
{
public:
    // Takes ownership of a heap object; a null pointer gives a null handle.
    GenericParameterPtr(GenericParameter* aParameter = nullptr);
};

Q_DECLARE_METATYPE(GenericParameterPtr)

#endif // GENERICPARAMETERPTR_H
