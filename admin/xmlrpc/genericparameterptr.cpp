/*
 * Hands the raw pointer to QSharedPointer, so wrap an object once only.
 */
#include "xmlrpc/genericparameterptr.h"

GenericParameterPtr::GenericParameterPtr(GenericParameter* aParameter)
    : QSharedPointer<GenericParameter>(aParameter)
{
}
