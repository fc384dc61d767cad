/*
 * Passes request documents to postRequestImpl(), which is looked up by name, so it must stay a
 * slot taking one QByteArray to be found.
 */
#include "xmlrpcinterface.h"

#include <QDebug>
#include <QMetaObject>

XMLRPCInterface::XMLRPCInterface(QObject* aParent) : QObject(aParent) {}

XMLRPCInterface::~XMLRPCInterface() = default;

void XMLRPCInterface::postRequest(QByteArray const& request)
{
    if (!QMetaObject::invokeMethod(this, "postRequestImpl", Qt::AutoConnection,
                                   Q_ARG(QByteArray, request)))
        qDebug() << "XMLRPCInterface::postRequest: could not hand the request over";
}
