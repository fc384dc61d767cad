#ifndef XMLRPCINTERFACE_H
#define XMLRPCINTERFACE_H

#include <QByteArray>
#include <QObject>

// The entry through which an administration session hands over request
// documents and learns of the reply documents.
class XMLRPCInterface : public QObject
{
    Q_OBJECT
public:
    explicit XMLRPCInterface(QObject* aParent = nullptr);
    ~XMLRPCInterface() override;

public slots:
    // Runs postRequestImpl at once from the object's own thread, queued otherwise.
    void postRequest(QByteArray const& request);

signals:
    void reply(QByteArray reply);

protected slots:
    virtual void postRequestImpl(QByteArray const& request) = 0;
};

#endif // XMLRPCINTERFACE_H
