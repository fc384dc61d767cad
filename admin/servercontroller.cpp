/*
 * Passes administration requests on to the engine's managers and returns their answers, refusing
 * some input before it reaches the settings store. The constructor starts the engine's services,
 * borrows pointers to the managers and connects their signals, so a change shows up as a coarse
 * signal once a manager announces it, not because a method here emitted one. Adding a site or user
 * doubles as editing: a record with an id must match a stored entry, and an empty password then
 * means that the stored one stays. Most operations test their manager pointer first and report a
 * missing one as false, null or an empty list.
 */
#include "servercontroller.h"

#include <QDebug>
#include <QFileInfo>

#include "download/downloaditeminterface.h"
#include "download/downloadmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"
#include "settings/share.h"
#include "settings/siteinfo.h"
#include "sites/sitemanager.h"
#include "vfs/virtualfilesystem.h"

namespace {
// The peer port the settings store answers while PORT is missing.
const int KDefaultPeerPort = 25000;

// Returns a pointer into the caller's list, not a copy, so it holds only while that list exists
// and is not changed. The first match wins; null means that no entry has the id.
template <typename T> T const* findById(QList<T> const& aList, int aId)
{
    for (T const& entry : aList) {
        if (entry.id() == aId)
            return &entry;
    }
    return nullptr;
}

// Client spells its accessor Id() rather than id(), so the template above cannot serve it. The
// same lifetime rule applies to the returned pointer.
Client const* findClientById(QList<Client> const& aList, int aId)
{
    for (Client const& entry : aList) {
        if (entry.Id() == aId)
            return &entry;
    }
    return nullptr;
}
} // namespace

// The services are started before any signal is connected, so whatever the managers emit during
// the start is not relayed. A listener therefore reads the current state once and relies on the
// signals only for later changes.
ServerController::ServerController()
    : QObject(nullptr), iEngine(KDefaultPeerPort), iVirtualFilesystem(nullptr),
      iDownloadManager(nullptr), iSettingsManager(nullptr), iSiteManager(nullptr)
{
    // A peer port that cannot be bound is logged by the engine; administration
    // stays available so that the port can be changed.
    iEngine.startServer();
    iEngine.StartVirtualFilesystem();

    iVirtualFilesystem = iEngine.GetVirtualFilesystem();

    iDownloadManager = iEngine.GetDownloadManager();
    // Added, removed and changed all end in one slot without parameters, so whatever the signals
    // carry is dropped. A listener learns only that something changed and has to fetch the list
    // again.
    connect(iDownloadManager, &DownloadManager::DownloadItemInterfaceAdded, this,
            &ServerController::downloadItemChangedSlot);
    connect(iDownloadManager, &DownloadManager::DownloadItemInterfaceRemoved, this,
            &ServerController::downloadItemChangedSlot);
    connect(iDownloadManager, &DownloadManager::DownloadItemInterfaceChanged, this,
            &ServerController::downloadItemChangedSlot);

    iSettingsManager = iEngine.GetSettingsManager();
    // These connections join signal to signal, so the settings store's announcement is re-emitted
    // without a slot in between.
    connect(iSettingsManager, &SettingsManager::ClientAdded, this, &ServerController::usersChanged);
    connect(iSettingsManager, &SettingsManager::ClientUpdated, this,
            &ServerController::usersChanged);
    connect(iSettingsManager, &SettingsManager::ClientRemoved, this,
            &ServerController::usersChanged);
    connect(iSettingsManager, &SettingsManager::SiteAdded, this, &ServerController::sitesChanged);
    connect(iSettingsManager, &SettingsManager::SiteRemoved, this, &ServerController::sitesChanged);
    connect(iSettingsManager, &SettingsManager::SiteUpdated, this, &ServerController::sitesChanged);
    connect(iSettingsManager, &SettingsManager::ShareAdded, this, &ServerController::sharesChanged);
    connect(iSettingsManager, &SettingsManager::ShareRemoved, this,
            &ServerController::sharesChanged);
    connect(iSettingsManager, &SettingsManager::ShareUpdated, this,
            &ServerController::sharesChanged);
    // The port and the download path share one signal, so a single setServerProperties call can
    // lead to two announcements.
    connect(iSettingsManager, &SettingsManager::PortChanged, this,
            &ServerController::serverPropertiesChanged);
    connect(iSettingsManager, &SettingsManager::DefaultDownloadPathChanged, this,
            &ServerController::serverPropertiesChanged);

    iSiteManager = iEngine.GetSiteManager();
    connect(iSiteManager, &SiteManager::SiteConnected, this, &ServerController::onlineSitesChanged);
    connect(iSiteManager, &SiteManager::SiteDisconnected, this,
            &ServerController::onlineSitesChanged);
}

// The managers are reached through the engine and are not deleted here, only forgotten. The engine
// is a member held by value and is destroyed after this body has run.
ServerController::~ServerController()
{
    iVirtualFilesystem = nullptr;
    iDownloadManager = nullptr;
    iSettingsManager = nullptr;
    iSiteManager = nullptr;
}

// Results go to the observer, not to the caller. A refusal is only logged: the observer is not
// called from here.
void ServerController::dir(VirtualFilesystemObserver* aObserver, QString const& aPath)
{
    qDebug() << "ServerController::dir - " << aPath;
    if (!iVirtualFilesystem) {
        qDebug() << "ServerController::dir: no virtual file system, listing refused";
        return;
    }
    iVirtualFilesystem->Dir(aObserver, aPath);
}

void ServerController::removeDirObserver(VirtualFilesystemObserver* aObserver)
{
    if (iVirtualFilesystem)
        iVirtualFilesystem->RemoveObserver(aObserver);
}

bool ServerController::download(QString const& aRemotePath)
{
    if (!iDownloadManager) {
        qDebug() << "ServerController::download: no download manager, refused" << aRemotePath;
        return false;
    }
    return iDownloadManager->DownloadFile(aRemotePath);
}

QList<DownloadItemInterface*> ServerController::getDownloads() const
{
    if (!iDownloadManager)
        return QList<DownloadItemInterface*>();
    return iDownloadManager->DownloadItemInterfaces();
}

bool ServerController::pauseDownload(int aId)
{
    // A missing manager and an unknown id both end as a null item, so one test covers both and the
    // caller sees the same false. Resuming and cancelling look up their item in the same way.
    DownloadItemInterface* item =
        iDownloadManager ? iDownloadManager->DownloadItemInterfaceById(aId) : nullptr;
    if (!item) {
        qDebug() << "ServerController::pauseDownload: no download with id" << aId;
        return false;
    }
    return item->Pause();
}

bool ServerController::resumeDownload(int aId)
{
    DownloadItemInterface* item =
        iDownloadManager ? iDownloadManager->DownloadItemInterfaceById(aId) : nullptr;
    if (!item) {
        qDebug() << "ServerController::resumeDownload: no download with id" << aId;
        return false;
    }
    return item->Resume();
}

bool ServerController::cancelDownload(int aId, bool aDeleteDownloadedData)
{
    DownloadItemInterface* item =
        iDownloadManager ? iDownloadManager->DownloadItemInterfaceById(aId) : nullptr;
    if (!item) {
        qDebug() << "ServerController::cancelDownload: no download with id" << aId;
        return false;
    }
    return item->Cancel(aDeleteDownloadedData);
}

// Hands out the address of the store's own list, so the caller sees live data and must not keep
// entries across a change. Null means that there is no settings manager, while an empty list means
// that nothing is shared. getSites and getUsers follow the same rule.
QList<Share> const* ServerController::getShares() const
{
    return iSettingsManager ? &iSettingsManager->Shares() : nullptr;
}

bool ServerController::addShare(Share const& aShare)
{
    if (!iSettingsManager)
        return false;
    // Only an existing folder named by an absolute path is published: a
    // relative path would depend on the server's working directory.
    QFileInfo const folder(aShare.path());
    // For example, "docs" fails as relative, and "/srv/docs" passes only if it exists and is a
    // folder; a plain file fails isDir.
    if (aShare.path().isEmpty() || !folder.isAbsolute() || !folder.isDir()) {
        qDebug() << "ServerController::addShare: refused, not an existing absolute folder:"
                 << aShare.path();
        return false;
    }
    // Shared folders are only ever added, whatever id the record carries.
    return iSettingsManager->AddShare(aShare);
}

bool ServerController::removeShare(int aId)
{
    return iSettingsManager && iSettingsManager->RemoveShare(aId);
}

QList<SiteInfo> const* ServerController::getSites() const
{
    return iSettingsManager ? &iSettingsManager->Sites() : nullptr;
}

bool ServerController::addSite(SiteInfo const& aSite)
{
    if (!iSettingsManager)
        return false;
    // Without an id the record is a new site; with one it is an edit of the site that has this id.
    if (!aSite.hasId())
        return iSettingsManager->AddSite(aSite);

    // The store announces an update even for an unknown id, and the engine
    // would then build a site from it: refuse such an update here.
    SiteInfo const* stored = findById(iSettingsManager->Sites(), aSite.id());
    if (!stored) {
        qDebug() << "ServerController::addSite: refused, no site with id" << aSite.id();
        return false;
    }
    // The edit is completed in a copy because the argument is const. The stored entry is read
    // before UpdateSite, which may change the list it points into.
    SiteInfo site = aSite;
    // Replies never carry the password, so an edit without one keeps it.
    if (site.iPassword.isEmpty())
        site.iPassword = stored->password();
    return iSettingsManager->UpdateSite(site);
}

bool ServerController::removeSite(int aId)
{
    return iSettingsManager && iSettingsManager->RemoveSite(aId);
}

QList<Client> const* ServerController::getUsers() const
{
    return iSettingsManager ? &iSettingsManager->Clients() : nullptr;
}

bool ServerController::addUser(Client const& aClient)
{
    if (!iSettingsManager)
        return false;
    if (!aClient.hasId()) {
        Client client = aClient;
        // A record without a password still gets the stored form of the empty
        // password, as any other new account gets the form of its password.
        if (client.Password().isEmpty())
            client.SetPassword(QString());
        return iSettingsManager->AddClient(client);
    }

    // From here on the record is an edit, and an id that matches no account is refused rather than
    // turned into a new one.
    Client const* stored = findClientById(iSettingsManager->Clients(), aClient.Id());
    if (!stored) {
        qDebug() << "ServerController::addUser: refused, no account with id" << aClient.Id();
        return false;
    }
    // A record that brings a password replaces the account as it stands; no password form is
    // derived on this path.
    if (!aClient.Password().isEmpty())
        return iSettingsManager->UpdateClient(aClient);
    // Replies never carry the stored form, so an edit without a password keeps
    // the account's stored form and changes only its user name.
    Client client = *stored;
    // Starting from the stored account means that anything else the edit carried is ignored. An
    // edit of id 3 with the name "anna" and no password renames account 3 and leaves the rest.
    client.SetUsername(aClient.Username());
    return iSettingsManager->UpdateClient(client);
}

PasswordHasher& ServerController::passwordHasher()
{
    return iEngine.GetAuthenticationManager()->Hasher();
}

Engine& ServerController::engine()
{
    return iEngine;
}

bool ServerController::removeUser(int aId)
{
    return iSettingsManager && iSettingsManager->RemoveClient(aId);
}

// On false the argument is left untouched, so a freshly made ServerProperties still holds port -1.
bool ServerController::getServerProperties(ServerProperties& aProperties) const
{
    if (!iSettingsManager)
        return false;
    aProperties.iPort = iSettingsManager->ReadPort();
    aProperties.iDownloadPath = iSettingsManager->ReadDefaultDownloadPath();
    return true;
}

bool ServerController::setServerProperties(ServerProperties const& aProperties)
{
    if (!iSettingsManager)
        return false;
    // The port is checked before anything is written, so a refused request leaves the download
    // path unchanged too. 1 and 65535 pass; 0 and 65536 are refused.
    if (aProperties.iPort < 1 || aProperties.iPort > 65535) {
        qDebug() << "ServerController::setServerProperties: refused, port out of range"
                 << aProperties.iPort;
        return false;
    }
    iSettingsManager->SavePort(aProperties.iPort);
    iSettingsManager->WriteDefaultDownloadPath(aProperties.iDownloadPath);
    return true;
}

bool ServerController::getOnlineSites(QList<int>& aSiteIds) const
{
    if (!iSiteManager)
        return false;
    // Ids are appended without clearing the list first, so the caller passes an empty one to get
    // just the sites online now.
    for (SiteInfo const& site : iSiteManager->onlineSites())
        aSiteIds.append(site.id());
    return true;
}

bool ServerController::startServer()
{
    qDebug() << "ServerController::StartServer";
    return iEngine.startServer();
}

// True says only that the shutdown was asked for, as the engine's call gives no result that is
// looked at here.
bool ServerController::stopServer()
{
    qDebug() << "ServerController::StopServer";
    iEngine.shutdownServer();
    return true;
}

void ServerController::downloadItemChangedSlot()
{
    emit downloadsChanged();
}
