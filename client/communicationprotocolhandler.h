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
// the views ask again on connected().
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
    // Called by the parser, by name, once per reply found in a body.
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
    void send(RequestType aType, const QString& aMethod, const GenericParameterList& aParameters,
              const QString& aDirPath = QString());

    // Emits the records of a list reply; nothing when the reply is no list.
    template <typename Record>
    void emitList(const GenericParameterPtr& aParameterPtr,
                  void (CommunicationProtocolHandler::*aSignal)(QList<Record>));

    void handleDir(const GenericParameterPtr& aParameterPtr, const QString& aPath);
    void handleDownload(const GenericParameterPtr& aParameterPtr);
    void handlePauseDownload(const GenericParameterPtr& aParameterPtr);
    void handleResumeDownload(const GenericParameterPtr& aParameterPtr);
    void handleCancelDownload(const GenericParameterPtr& aParameterPtr);
    void handleGetDownloads(const GenericParameterPtr& aParameterPtr);
    void handleSettingGetSites(const GenericParameterPtr& aParameterPtr);
    void handleSettingAddSite(const GenericParameterPtr& aParameterPtr);
    void handleSettingRemoveSite(const GenericParameterPtr& aParameterPtr);
    void handleSettingGetUsers(const GenericParameterPtr& aParameterPtr);
    void handleSettingAddUser(const GenericParameterPtr& aParameterPtr);
    void handleSettingRemoveUser(const GenericParameterPtr& aParameterPtr);
    void handleSettingGetShares(const GenericParameterPtr& aParameterPtr);
    void handleSettingAddShare(const GenericParameterPtr& aParameterPtr);
    void handleSettingRemoveShare(const GenericParameterPtr& aParameterPtr);
    void handleSettingSetServerProperties(const GenericParameterPtr& aParameterPtr);
    void handleSettingGetServerProperties(const GenericParameterPtr& aParameterPtr);
    void handleNotification(const GenericParameterPtr& aParameterPtr);
    void handleGetOnlineSites(const GenericParameterPtr& aParameterPtr);

    QPointer<ServerConnectionHandler> iServerConnectionHandler;
    XMLRPCParser* iParser;
    QList<PendingRequest> iPendingRequests;
};

#endif // COMMUNICATIONPROTOCOLHANDLER_H
