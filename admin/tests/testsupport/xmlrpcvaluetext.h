#ifndef XMLRPCVALUETEXT_H
#define XMLRPCVALUETEXT_H

#include <QString>

#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"

// A one-line text of a value tree for comparing values in test tables:
// int:3, bool:true, double:1.5, string:"a b", datetime:2011-03-01T14:05:00,
// struct{name=string:"x",id=int:3}, list[int:1,null], null; any other type
// is shown as ?<type name>.
QString xmlrpcValueText(const GenericParameterPtr& aValue);
// The parameters of a call: name(p1,p2,...).
QString xmlrpcCallText(const QString& aName, const GenericParameterList& aParameters);

#endif // XMLRPCVALUETEXT_H
