#ifndef SERVERCONTROLLER_H
#define SERVERCONTROLLER_H

#include <QList>
#include <QObject>
#include <QString>

#include "engine.h"
#include "serverproperties.h"

class Client;
class DownloadItemInterface;
class DownloadManager;
class PasswordHasher;
class SettingsManager;
class Share;
class SiteInfo;
class SiteManager;
class VirtualFilesystem;
class VirtualFilesystemObserver;

// The administration service's one view of the node's engine. It owns the
// engine, starts its peer server and virtual file system, offers one operation
// per administration request and folds the engine's many change signals into
// six coarse ones that every request handler listens to.
class ServerController : public QObject
{
    Q_OBJECT
public:
    ServerController();
    ~ServerController() override;

    ServerController(ServerController const&) = delete;
    ServerController& operator=(ServerController const&) = delete;

    void dir(VirtualFilesystemObserver* aObserver, QString const& aPath);
    // Withdraws every listing the observer still waits for.
    void removeDirObserver(VirtualFilesystemObserver* aObserver);

    // True when a download of the path was made.
    bool download(QString const& aRemotePath);
    QList<DownloadItemInterface*> getDownloads() const;
    bool pauseDownload(int aId);
    bool resumeDownload(int aId);
    bool cancelDownload(int aId, bool aDeleteDownloadedData);

    QList<Share> const* getShares() const;
    bool addShare(Share const& aShare);
    bool removeShare(int aId);

    QList<SiteInfo> const* getSites() const;
    bool addSite(SiteInfo const& aSite);
    bool removeSite(int aId);

    QList<Client> const* getUsers() const;
    bool addUser(Client const& aClient);
    // Derives password forms off the server thread.
    PasswordHasher& passwordHasher();
    // The node itself, for tests that tune what the methods cannot reach.
    Engine& engine();
    bool removeUser(int aId);

    bool getServerProperties(ServerProperties& aProperties) const;
    bool setServerProperties(ServerProperties const& aProperties);

    bool getOnlineSites(QList<int>& aSiteIds) const;

    bool startServer();
    bool stopServer();

signals:
    void usersChanged();
    void sitesChanged();
    void sharesChanged();
    void downloadsChanged();
    void serverPropertiesChanged();
    void onlineSitesChanged();

private slots:
    void downloadItemChangedSlot();

private:
    Engine iEngine;
    VirtualFilesystem* iVirtualFilesystem;
    DownloadManager* iDownloadManager;
    SettingsManager* iSettingsManager;
    SiteManager* iSiteManager;
};

#endif // SERVERCONTROLLER_H
