#ifndef XMLRPCHANDLER_H
#define XMLRPCHANDLER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/fileinfo.h"
#include "vfs/virtualfilesystemobserver.h"
#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"
#include "xmlrpc/genericparameterstruct.h"
#include "xmlrpc/xmlrpcparser.h"
#include "xmlrpcinterface.h"

class ServerController;

// Result codes of the administration protocol: the "code" member of the
// generic reply struct, and the code of a fault.
enum TResultCode
{
    EResultOk = 0,
    EResultFailed = 1,
    EResultWrongParameters = 2
};

// Serves one administration connection: queues its request documents, answers
// their calls strictly one at a time and in the order received (a "dir" holds
// the queue until its listing arrives), and runs the connection's change
// notification as a long poll ("notificationrequest"). Only the calls of the
// method table reach a method slot; every other call gets a fault.
class XMLRPCHandler : public XMLRPCInterface, public VirtualFilesystemObserver
{
    Q_OBJECT
public:
    explicit XMLRPCHandler(ServerController& aServerController);
    ~XMLRPCHandler() override;

    XMLRPCHandler(XMLRPCHandler const&) = delete;
    XMLRPCHandler& operator=(XMLRPCHandler const&) = delete;

    void DirComplete(QString const& aPath, QList<FileInfo> const& aFiles) override;

    // Request documents and calls received and not yet dispatched.
    int queuedRequests() const;
    // While held, queued calls wait undispatched, in order; released, they
    // go on at once, so release only from the event loop, never from a slot
    // that a dispatch started. For a connection whose replies are not read.
    void setHeld(bool aHeld);

protected slots:
    void postRequestImpl(QByteArray const& request) override;

private slots:
    void usersChangedSlot();
    void sitesChangedSlot();
    void sharesChangedSlot();
    void downloadsChangedSlot();
    void serverPropertiesChangedSlot();
    void onlineSitesChangedSlot();

    void queueMethodCall(QString const& aName, GenericParameterList& aParameters);
    void dispatchMethodCall(QString const& aName, GenericParameterList& aParameters);
    void processNextRequest();

    void StartServer();
    void StopServer();
    void dir(QString aDir);
    void download(QString aPath);
    void getdownloads();
    void pausedownload(int aId);
    void resumedownload(int aId);
    void canceldownload(int aId, bool aDeleteDownloadedData);
    void getshares();
    void addshare(GenericParameterStruct aStruct);
    void removeshare(int aShareId);
    void getsites();
    void addsite(GenericParameterStruct aStruct);
    void removesite(int aSiteId);
    void getonlinesites();
    void getusers();
    void adduser(GenericParameterStruct aStruct);
    void removeuser(int aUserId);
    void getserverproperties();
    void setserverproperties(GenericParameterStruct aStruct);
    void notificationrequest(GenericParameterList aList);

    // Accepts a response value; requests never carry one, so it does nothing.
    void methodResponse(GenericParameterPtr aParam);

private:
    // One method call read from a document and not yet dispatched. A document
    // may hold several; they wait here so that each is answered in turn.
    struct MethodCall
    {
        QString iName;
        GenericParameterList iParameters;
    };

    bool callMethod(QString const& aName, GenericParameterList& aParameters);

    bool sendReply(QByteArray& aReply);
    bool sendResponse(QByteArray aResponse);
    bool sendResponse(GenericParameterPtr aResult);
    bool sendFaultResponse(int aCode, QString aText);
    bool sendGenericResponse(int aCode);
    bool sendNotificationResponse(QStringList& aNames);
    bool sendNotificationResponseIfPendingNotifications();
    void notifyClient(QString const& aName);

    ServerController& iServerController;
    XMLRPCParser iParser;
    bool iBusy;
    bool iHeld;
    bool iNotificationRequestPending;
    QStringList iPendingNotifications;
    QString iCurrentDir;
    QList<QByteArray> iRequestQueue;
    QList<MethodCall> iCallQueue;
};

#endif // XMLRPCHANDLER_H
