#ifndef CORVANTELIX_ENGINE_H
#define CORVANTELIX_ENGINE_H

#include "serving/filesharemanager.h"
#include "serving/servermonitor.h"
#include "settings/authenticationmanager.h"
#include "settings/settingsmanager.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"

#include <QObject>

class DownloadManager;
class Server;
class VirtualFilesystem;

// The composition root of one node: owns its shared folders, sites, settings,
// accounts and server monitor, creates the peer server and the virtual file
// system with the download manager on request, and keeps them in step with
// the settings. It holds no logic beyond this wiring.
class Engine : public QObject
{
    Q_OBJECT

public:
    explicit Engine(int port);
    ~Engine() override;

    // Publishes the stored shared folders and listens on every IPv4 address
    // at the stored port. True when the peer server listens.
    bool startServer();
    void shutdownServer();

    // Publishes the folders, creates one site per stored site (each connects at
    // once), then the virtual file system and the download manager.
    void StartVirtualFilesystem();
    void ShutdownVirtualFilesystem();

    VirtualFilesystem* GetVirtualFilesystem();
    DownloadManager* GetDownloadManager();
    SettingsManager* GetSettingsManager();
    SiteManager* GetSiteManager();
    ServerMonitor* GetServerMonitor();
    AuthenticationManager* GetAuthenticationManager();

private slots:
    void Cleanup();
    void SharedFoldersSettingsChangedSlot();
    void SiteSettingAddedSlot(SiteInfo aSite);
    void SiteSettingRemovedSlot(SiteInfo aSite);
    void SiteSettingUpdatedSlot(SiteInfo aSite);
    void PortSettingChangedSlot();

private:
    void PublishSharedFolders();
    void DeleteServer();

    // Members are constructed in this order and destroyed in reverse: the
    // site manager and authentication manager hold references to the members
    // declared before them.
    Server* iServer;
    FileShareManager iFileShareManager;
    SiteManager iSiteManager;
    SettingsManager iSettingsManager;
    AuthenticationManager iAuthenticationManager;
    VirtualFilesystem* iVirtualFilesystem;
    DownloadManager* iDownloadManager;
    ServerMonitor iServerMonitor;
};

#endif // CORVANTELIX_ENGINE_H
