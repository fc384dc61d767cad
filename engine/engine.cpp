#include "engine.h"

#include "download/downloadmanager.h"
#include "serving/server.h"
#include "vfs/virtualfilesystem.h"

#include <QDebug>

Engine::Engine(int port)
    : iServer(nullptr), iSiteManager(iFileShareManager), iAuthenticationManager(iSettingsManager),
      iVirtualFilesystem(nullptr), iDownloadManager(nullptr)
{
    qDebug() << "Engine::Engine";
    iSettingsManager.SetDefaultPort(port);

    connect(&iSettingsManager, &SettingsManager::ShareAdded, this,
            &Engine::SharedFoldersSettingsChangedSlot);
    connect(&iSettingsManager, &SettingsManager::ShareRemoved, this,
            &Engine::SharedFoldersSettingsChangedSlot);
    connect(&iSettingsManager, &SettingsManager::ShareUpdated, this,
            &Engine::SharedFoldersSettingsChangedSlot);
    connect(&iSettingsManager, &SettingsManager::SiteAdded, this, &Engine::SiteSettingAddedSlot);
    connect(&iSettingsManager, &SettingsManager::SiteRemoved, this,
            &Engine::SiteSettingRemovedSlot);
    connect(&iSettingsManager, &SettingsManager::SiteUpdated, this,
            &Engine::SiteSettingUpdatedSlot);
    connect(&iSettingsManager, &SettingsManager::PortChanged, this,
            &Engine::PortSettingChangedSlot);
}

Engine::~Engine()
{
    qDebug() << "Engine::~Engine";
    Cleanup();
}

bool Engine::startServer()
{
    PublishSharedFolders();
    const int port = iSettingsManager.ReadPort();

    // A second start must not leave two servers: one already listening at the
    // stored port is kept, anything else (one that failed to listen, or one
    // on another port) is replaced.
    if (iServer) {
        if (iServer->isListening() && iServer->port() == port) {
            qDebug() << "Engine::startServer: a server already listens on port" << port
                     << "- keeping it";
            return true;
        }
        qDebug() << "Engine::startServer: replacing the server of port" << iServer->port()
                 << "that is not listening at" << port;
        DeleteServer();
    }

    iServer = new Server(iFileShareManager, iAuthenticationManager, nullptr);
    qDebug() << "Starting a server on port:" << port;
    const bool ok = iServer->start(port);
    iServerMonitor.SetServer(iServer);
    return ok;
}

void Engine::shutdownServer()
{
    qDebug() << "Engine::ShutdownServer";
    DeleteServer();
}

void Engine::StartVirtualFilesystem()
{
    // A second start would duplicate every site and download.
    if (iVirtualFilesystem) {
        qDebug() << "Engine::StartVirtualFilesystem: already started, ignored";
        return;
    }
    PublishSharedFolders();
    for (const SiteInfo& site : iSettingsManager.Sites())
        iSiteManager.addSite(site);
    iVirtualFilesystem = new VirtualFilesystem(iSiteManager, iFileShareManager);
    iDownloadManager = new DownloadManager(*iVirtualFilesystem, iSiteManager, iSettingsManager);
}

void Engine::ShutdownVirtualFilesystem()
{
    delete iVirtualFilesystem;
    iVirtualFilesystem = nullptr;
    delete iDownloadManager;
    iDownloadManager = nullptr;
    iFileShareManager.RemoveAllSharedFolders();
    iSiteManager.removeAllSites();
}

VirtualFilesystem* Engine::GetVirtualFilesystem()
{
    return iVirtualFilesystem;
}

DownloadManager* Engine::GetDownloadManager()
{
    return iDownloadManager;
}

SettingsManager* Engine::GetSettingsManager()
{
    return &iSettingsManager;
}

SiteManager* Engine::GetSiteManager()
{
    return &iSiteManager;
}

ServerMonitor* Engine::GetServerMonitor()
{
    return &iServerMonitor;
}

AuthenticationManager* Engine::GetAuthenticationManager()
{
    return &iAuthenticationManager;
}

void Engine::Cleanup()
{
    qDebug() << "Engine::Cleanup";
    DeleteServer();
    // The download manager writes the saved download list as it goes.
    delete iDownloadManager;
    iDownloadManager = nullptr;
    delete iVirtualFilesystem;
    iVirtualFilesystem = nullptr;
}

void Engine::SharedFoldersSettingsChangedSlot()
{
    qDebug() << "Engine::SharedFoldersSettingsChangedSlot";
    iFileShareManager.RemoveAllSharedFolders();
    PublishSharedFolders();
}

void Engine::SiteSettingAddedSlot(SiteInfo aSite)
{
    qDebug() << "Engine::SiteSettingAddedSlot";
    // Sites exist only from StartVirtualFilesystem on, which creates every
    // stored site; making one earlier would have it twice.
    if (!iVirtualFilesystem) {
        qDebug() << " virtual file system not started, site" << aSite.name()
                 << "is created when it starts";
        return;
    }
    iSiteManager.addSite(aSite);
}

void Engine::SiteSettingRemovedSlot(SiteInfo aSite)
{
    qDebug() << "Engine::SiteSettingRemovedSlot";
    iSiteManager.removeSite(aSite);
}

void Engine::SiteSettingUpdatedSlot(SiteInfo aSite)
{
    qDebug() << "Engine::SiteSettingUpdatedSlot";
    // Dropping the site with all its connections and building it anew is the
    // simplest way to make every session use the new values.
    SiteSettingRemovedSlot(aSite);
    SiteSettingAddedSlot(aSite);
}

void Engine::PortSettingChangedSlot()
{
    shutdownServer();
    startServer();
}

void Engine::PublishSharedFolders()
{
    // Registering a folder again replaces its entry.
    for (const Share& share : iSettingsManager.Shares())
        iFileShareManager.AddDirToSharedFolders(share.path());
}

void Engine::DeleteServer()
{
    if (!iServer)
        return;
    delete iServer;
    iServer = nullptr;
    iServerMonitor.SetServer(nullptr);
}
