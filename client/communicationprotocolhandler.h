#ifndef COMMUNICATIONPROTOCOLHANDLER_H
#define COMMUNICATIONPROTOCOLHANDLER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "uidir.h"
#include "uidownload.h"
#include "uiserverproperties.h"
#include "uishare.h"
#include "uisite.h"
#include "uiuser.h"
#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterptr.h"

class ServerConnectionHandler;
class XMLRPCParser;

// The client side of the administration protocol: one slot per request, each
// sending one XML-RPC document over the ServerConnectionHandler; the replies,
// matched in order to the requests sent, arrive as records in signals. On
// every connection one notification poll stays outstanding, and each change
// it reports is fetched again.
//
// Requests made while the link is not connected are dropped without a trace;
// the views ask again on connected(). A reply that no well-behaved server
// sends (a body with more or less than one response, one that does not
// parse, a reply of the wrong shape for its request, one with no request
// pending) is never matched: it ends the link with a warning.
class CommunicationProtocolHandler : public QObject
{
    Q_OBJECT

public:
    enum RequestType
    {
        EDirReply = 0,
        EDownloadReply = 1,
        EPauseDownloadReply = 2,
        EResumeDownloadReply = 3,
        ECancelDownloadReply = 4,
        EGetDownloadsReply = 5,
        ESettingGetSitesReply = 6,
        ESettingAddSiteReply = 7,
        ESettingRemoveSiteReply = 8,
        ESettingGetUsersReply = 9,
        ESettingAddUserReply = 10,
        ESettingRemoveUserReply = 11,
        ESettingGetSharesReply = 12,
        ESettingAddShareReply = 13,
        ESettingRemoveShareReply = 14,
        ESettingSetServerPropertiesReply = 15,
        ESettingGetServerPropertiesReply = 16,
        ENotificationReply = 17,
        EGetOnlineSitesReply = 18
    };
    Q_ENUM(RequestType)

    CommunicationProtocolHandler();
    // Deletes the parser, then the connection handler that was set.
    ~CommunicationProtocolHandler() override;

    // Binds to a link, which this handler then owns; a link bound before is
    // let go (not deleted). When the new link is already connected, the
    // poll goes out and connected() is emitted at once.
    void setServerConnection(ServerConnectionHandler* aServerConnectionHandler);
    bool isConnected() const;
    // The link set last; null before any (or once it was deleted).
    ServerConnectionHandler* serverConnection() const;

signals:
    // aPath is the path that the answered "dir" request asked for: a view
    // shows a listing only when it answers the path it asked for last.
    void dir(QString aPath, QList<UIDir> aDirList);
    void downloadStarted();
    void downloads(QList<UIDownload> aDownloadList);
    void onlineSites(QList<int> aOnlineSitesList);
    void settingReceiveSites(QList<UISite> aSiteList);
    void settingSiteAdded();
    void settingSiteRemoved();
    void settingReceiveUsers(QList<UIUser> aUserList);
    void settingUserAdded();
    void settingUserRemoved();
    void settingReceiveShares(QList<UIShare> aShareList);
    void settingShareAdded();
    void settingShareRemoved();
    void settingServerPropertiesReceived(UIServerProperties aServerProperties);
    void settingServerPropertiesSet();
    void connected();
    void disconnected();

public slots:
    void getDir(const QString& aDir);
    void startDownload(const QString& aDownload);
    void pauseDownload(int aId);
    void resumeDownload(int aId);
    void cancelDownload(int aId, bool aDelete);
    void getNotification();
    void getDownloads();
    void getOnlineSites();
    // A negative id adds a new site; 0 or more updates the site with that id.
    // An empty password keeps the stored one.
    void settingAddSite(const QString& aName, const QString& aAddress, int aPort,
                        const QString& aUserName, const QString& aPassword, int aId);
    void settingRemoveSite(int aId);
    // As for sites: a negative id adds, an empty password keeps the stored one.
    void settingAddUser(const QString& aName, const QString& aPassword, int aId);
    void settingRemoveUser(int aId);
    void settingAddShare(const QString& aLocalPath);
    void settingRemoveShare(int aId);
    void settingSetServerProperties(const QString& aDownloadPath, int aPort);
    void settingGetServerProperties();
    void settingGetSites();
    void settingGetUsers();
    void settingGetShares();

private slots:
    void receivedReply(QByteArray aData);
    // Called by the parser, by name, once per response found in a body.
    void methodResponse(GenericParameterPtr aParameterPtr);
    void slotConnected();
    void slotDisconnected();
    void reset();

private:
    // What a sent request waits for; a "dir" also keeps the path it asked for.
    struct PendingRequest
    {
        RequestType iType;
        QString iDirPath;
    };

    bool queueRequest(RequestType aType, const QString& aDirPath = QString());
    void send(RequestType aType, const GenericParameterList& aParameters,
              const QString& aDirPath = QString());

    // Matches the one response of a body to the oldest pending request.
    void answer(const GenericParameterPtr& aParameterPtr);
    // Ends the link over a reply that no well-behaved server sends.
    void refuseReply(const QString& aWhat);
    // Each handler returns false when the reply has not the shape that its
    // request is answered with (it has emitted nothing then).
    bool handleReply(const PendingRequest& aRequest, const GenericParameterPtr& aParameterPtr);

    template <typename Record>
    bool emitList(const GenericParameterPtr& aParameterPtr,
                  void (CommunicationProtocolHandler::*aSignal)(QList<Record>));
    bool acknowledge(const GenericParameterPtr& aParameterPtr,
                     void (CommunicationProtocolHandler::*aSignal)());

    bool handleDir(const GenericParameterPtr& aParameterPtr, const QString& aPath);
    bool handleDownload(const GenericParameterPtr& aParameterPtr);
    bool handlePauseDownload(const GenericParameterPtr& aParameterPtr);
    bool handleResumeDownload(const GenericParameterPtr& aParameterPtr);
    bool handleCancelDownload(const GenericParameterPtr& aParameterPtr);
    bool handleGetDownloads(const GenericParameterPtr& aParameterPtr);
    bool handleSettingGetSites(const GenericParameterPtr& aParameterPtr);
    bool handleSettingAddSite(const GenericParameterPtr& aParameterPtr);
    bool handleSettingRemoveSite(const GenericParameterPtr& aParameterPtr);
    bool handleSettingGetUsers(const GenericParameterPtr& aParameterPtr);
    bool handleSettingAddUser(const GenericParameterPtr& aParameterPtr);
    bool handleSettingRemoveUser(const GenericParameterPtr& aParameterPtr);
    bool handleSettingGetShares(const GenericParameterPtr& aParameterPtr);
    bool handleSettingAddShare(const GenericParameterPtr& aParameterPtr);
    bool handleSettingRemoveShare(const GenericParameterPtr& aParameterPtr);
    bool handleSettingSetServerProperties(const GenericParameterPtr& aParameterPtr);
    bool handleSettingGetServerProperties(const GenericParameterPtr& aParameterPtr);
    bool handleNotification(const GenericParameterPtr& aParameterPtr);
    bool handleGetOnlineSites(const GenericParameterPtr& aParameterPtr);

    QPointer<ServerConnectionHandler> iServerConnectionHandler;
    XMLRPCParser* iParser;
    QList<PendingRequest> iPendingRequests;
    // The responses of the body being parsed.
    QList<GenericParameterPtr> iReceivedResults;
};

#endif // COMMUNICATIONPROTOCOLHANDLER_H
