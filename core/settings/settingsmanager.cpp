#include "settings/settingsmanager.h"

#include "log/standardpaths.h"
#include "protocol/buffer.h"
#include "settings/settingsfileformat.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString KPortKey = QStringLiteral("PORT");
const QString KMaxTotalUploadSpeedKey = QStringLiteral("MAX_TOTAL_UPLOAD_SPEED");
const QString KDefaultDownloadPathKey = QStringLiteral("DEFAULT_DOWNLOAD_PATH");
const QString KSharedFoldersKey = QStringLiteral("SHARED_FOLDERS");
const QString KClientsKey = QStringLiteral("CLIENTS");
const QString KSitesKey = QStringLiteral("SITES");
const QString KDefaultDownloadPath = QStringLiteral("./downloads/");
// Used when the stored port is unusable and no usable default was given.
const int KFallbackPort = 25000;
// Every site is a connection kept open, and the site manager's work per site
// grows with the number of sites: a site list of a planted or corrupted file
// (a megabyte holds a quarter million empty entries) would keep the node busy
// for hours at start. No node has this many friends.
const int KMaxSites = 1000;
// settings.ini holds the site passwords.
const QFileDevice::Permissions KOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Zero is refused although it is a legal number for a bind, because the system would then choose
// the port itself.
bool IsValidPort(int aPort)
{
    return aPort >= 1 && aPort <= 65535;
}
} // namespace

SettingsManager::SettingsManager() : iSettings(nullptr), iDefaultPort(0), iLastId(0)
{
    // QSettings finds the type by this name when it reads a stored account.
    qRegisterMetaType<Client>("Client");
    qRegisterMetaType<SiteInfo>("SiteInfo");
    qRegisterMetaType<Share>("Share");

    StandardPaths::createDataDirectory();
    const QString path =
        StandardPaths::standardLocation(StandardPaths::ESettingsLocation) + "/settings.ini";
    // QSettings rewrites the file through a temporary that takes over the old
    // file's mode, so an owner-only file made up front stays owner-only.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly, KOwnerOnlyFile))
            qWarning() << "SettingsManager: could not create" << path << ":" << file.errorString();
    }
    // Values the store cannot read are dropped from the file first, so that
    // they are not met again at every start.
    SettingsFileFormat::DropUnreadableValues(path);
    iSettings = new QSettings(path, SettingsFileFormat::Format());
    RestrictFileMode();

    InitClients();
    InitSites();
    InitShares();
}

SettingsManager::~SettingsManager()
{
    // Writes the scalar settings that are still pending.
    delete iSettings;
}

// Set this before the first ReadPort: when no port is stored, that read writes the default into
// the settings, and a later default no longer replaces it. The value is taken unchecked here.
void SettingsManager::SetDefaultPort(int aPort)
{
    iDefaultPort = aPort;
}

// Accounts, sites and shared folders draw from this one counter, so an id is unique across all
// three lists. The first id is 1, which keeps -1 free to mean "none". Ids are handed out again at
// each start, so they must not be kept across runs.
int SettingsManager::GenerateUniqueId()
{
    return ++iLastId;
}

int SettingsManager::ReadPort()
{
    if (!iSettings->contains(KPortKey)) {
        iSettings->setValue(KPortKey, iDefaultPort);
        return iDefaultPort;
    }
    const QVariant value = iSettings->value(KPortKey);
    bool ok = false;
    const int port = value.toInt(&ok);
    if (ok && IsValidPort(port))
        return port;
    // A stored 70000 converts cleanly but fails the range check; if the default is still 0 it
    // fails too, and 25000 is returned. The refused value stays in the settings until SavePort
    // replaces it.
    const int fallback = IsValidPort(iDefaultPort) ? iDefaultPort : KFallbackPort;
    qWarning() << "SettingsManager::ReadPort: refused stored port" << value.toString() << ", using"
               << fallback;
    return fallback;
}

void SettingsManager::SavePort(int aPort)
{
    // The comparison uses the port in effect, not the raw stored value: if an unusable entry made
    // ReadPort answer 25000, saving 25000 repairs the entry without a signal.
    const int current = ReadPort();
    iSettings->setValue(KPortKey, aPort);
    if (aPort != current)
        emit PortChanged();
}

unsigned int SettingsManager::ReadMaxTotalUploadSpeed()
{
    if (!iSettings->contains(KMaxTotalUploadSpeedKey)) {
        iSettings->setValue(KMaxTotalUploadSpeedKey, 0u);
        return 0;
    }
    // A value that does not convert to a number reads as 0, the same as the initial setting.
    return iSettings->value(KMaxTotalUploadSpeedKey).toUInt();
}

void SettingsManager::WriteMaxTotalUploadSpeed(unsigned int aSpeed)
{
    const unsigned int current = ReadMaxTotalUploadSpeed();
    iSettings->setValue(KMaxTotalUploadSpeedKey, aSpeed);
    if (aSpeed != current)
        emit MaxTotalUploadSpeedChanged();
}

QString SettingsManager::ReadDefaultDownloadPath()
{
    if (!iSettings->contains(KDefaultDownloadPathKey)) {
        iSettings->setValue(KDefaultDownloadPathKey, KDefaultDownloadPath);
        return KDefaultDownloadPath;
    }
    return iSettings->value(KDefaultDownloadPathKey).toString();
}

void SettingsManager::WriteDefaultDownloadPath(QString const& aPath)
{
    const QString current = ReadDefaultDownloadPath();
    iSettings->setValue(KDefaultDownloadPathKey, aPath);
    if (aPath != current)
        emit DefaultDownloadPathChanged();
}

bool SettingsManager::AddClient(Client const& aClient)
{
    // The caller's id is ignored: the copy gets a new one, and the signal carries the copy so that
    // receivers learn it. The result is true even if the file cannot be written, since Sync only
    // warns.
    Client client = aClient;
    client.SetId(GenerateUniqueId());
    iClients.append(client);
    emit ClientAdded(client);
    StoreClients();
    return true;
}

// Replaces the whole record that has the same id, so the caller should start from a copy of the
// current one. ClientUpdated is emitted for an unknown id as well; receivers have to check the id
// themselves.
bool SettingsManager::UpdateClient(Client const& aClient)
{
    bool found = false;
    for (Client& client : iClients) {
        if (client.Id() == aClient.Id()) {
            client = aClient;
            found = true;
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::UpdateClient: no account has id" << aClient.Id();
    emit ClientUpdated(aClient);
    StoreClients();
    return found;
}

bool SettingsManager::RemoveClient(int aId)
{
    bool found = false;
    for (int i = 0; i < iClients.size(); ++i) {
        if (iClients.at(i).Id() == aId) {
            // Ids are unique, so the loop can stop here; going on after the removal would skip the
            // element that moved into this place.
            iClients.removeAt(i);
            found = true;
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::RemoveClient: no account has id" << aId;
    emit ClientRemoved(quint32(aId));
    StoreClients();
    return found;
}

bool SettingsManager::AddSite(SiteInfo const& aSite)
{
    SiteInfo site = aSite;
    site.iId = GenerateUniqueId();
    iSites.append(site);
    emit SiteAdded(site);
    StoreSites();
    return true;
}

bool SettingsManager::UpdateSite(SiteInfo const& aSite)
{
    bool found = false;
    for (SiteInfo& site : iSites) {
        if (site.iId == aSite.iId) {
            site = aSite;
            found = true;
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::UpdateSite: no site has id" << aSite.iId;
    emit SiteUpdated(aSite);
    StoreSites();
    return found;
}

bool SettingsManager::RemoveSite(int aId)
{
    bool found = false;
    for (int i = 0; i < iSites.size(); ++i) {
        if (iSites.at(i).iId == aId) {
            // The record is taken out whole because SiteRemoved carries the site rather than its
            // id. Unlike the client and share signals, it is sent only when a site was found, and
            // the loop ends right after it, so a slot that changes iSites cannot disturb the
            // iteration.
            const SiteInfo removed = iSites.takeAt(i);
            found = true;
            emit SiteRemoved(removed);
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::RemoveSite: no site has id" << aId;
    StoreSites();
    return found;
}

bool SettingsManager::AddShare(Share const& aShare)
{
    Share share = aShare;
    share.setId(GenerateUniqueId());
    iShares.append(share);
    emit ShareAdded(share);
    StoreShares();
    return true;
}

void SettingsManager::UpdateShare(Share const& aShare)
{
    bool found = false;
    for (Share& share : iShares) {
        if (share.id() == aShare.id()) {
            share = aShare;
            found = true;
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::UpdateShare: no shared folder has id" << aShare.id();
    emit ShareUpdated(aShare);
    StoreShares();
}

bool SettingsManager::RemoveShare(int aId)
{
    bool found = false;
    for (int i = 0; i < iShares.size(); ++i) {
        if (iShares.at(i).id() == aId) {
            iShares.removeAt(i);
            found = true;
            break;
        }
    }
    if (!found)
        qDebug() << "SettingsManager::RemoveShare: no shared folder has id" << aId;
    emit ShareRemoved(quint32(aId));
    StoreShares();
    return found;
}

void SettingsManager::InitClients()
{
    const QVariant value = iSettings->value(KClientsKey);
    QVariantList elements;
    // A list of one element reads back as that element alone.
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        elements = value.toList();
    else if (value.isValid())
        elements.append(value);

    const QMetaType clientType = QMetaType::fromType<Client>();
    for (int i = 0; i < elements.size(); ++i) {
        const QVariant& element = elements.at(i);
        // An element of another type, such as a plain string, becomes a default Client and is
        // judged by the check below.
        const Client client = element.metaType() == clientType ? element.value<Client>() : Client();
        // An unreadable record yields an account without name and form.
        if (client.Username().isEmpty() && client.Password().isEmpty()) {
            qWarning() << "SettingsManager::InitClients: skipped malformed account element" << i;
            continue;
        }
        Client stored = client;
        stored.SetId(GenerateUniqueId());
        iClients.append(stored);
    }
}

void SettingsManager::InitSites()
{
    Buffer blob;
    blob.AppendRaw(iSettings->value(KSitesKey).toByteArray());
    blob.SetReadWritePosition(0);
    const qint32 count = blob.ReadInt32();
    // The count is not trusted: reading stops where the data ends.
    for (qint32 i = 0; i < count; ++i) {
        if (blob.ReadWritePosition() >= blob.Size()) {
            qWarning() << "SettingsManager::InitSites: the site list ends after" << i << "of"
                       << count << "entries";
            break;
        }
        if (i == KMaxSites) {
            qWarning() << "SettingsManager::InitSites: read the first" << KMaxSites << "of" << count
                       << "sites, more than a node keeps";
            break;
        }
        const std::unique_ptr<Buffer> entry = blob.ReadBuffer();
        SiteInfo site;
        site.iName = entry->ReadString();
        site.iPort = entry->ReadInt32();
        site.iAddress = entry->ReadString();
        site.iUsername = entry->ReadString();
        site.iPassword = entry->ReadString();
        site.iId = GenerateUniqueId();
        iSites.append(site);
    }
}

void SettingsManager::InitShares()
{
    // A single stored path reads back as a plain string, which toStringList turns into a list of
    // one, so no special case is needed as in InitClients.
    const QStringList paths = iSettings->value(KSharedFoldersKey).toStringList();
    for (const QString& path : paths) {
        Share share(path);
        share.setId(GenerateUniqueId());
        iShares.append(share);
    }
}

void SettingsManager::StoreClients()
{
    QVariantList elements;
    for (const Client& client : std::as_const(iClients))
        elements.append(QVariant::fromValue(client));
    iSettings->setValue(KClientsKey, elements);
    Sync();
}

void SettingsManager::StoreSites()
{
    Buffer blob;
    // The layout is the number of sites, then one nested buffer per site. The id is left out
    // because InitSites assigns a new one; any change to the layout must be made in both methods,
    // and older files would no longer match it.
    blob.AppendInt32(qint32(iSites.size()));
    for (const SiteInfo& site : std::as_const(iSites)) {
        Buffer entry;
        entry.AppendString(site.iName);
        entry.AppendInt32(site.iPort);
        entry.AppendString(site.iAddress);
        entry.AppendString(site.iUsername);
        entry.AppendString(site.iPassword);
        blob.AppendBuffer(entry);
    }
    iSettings->setValue(KSitesKey, blob.ByteArray());
    Sync();
}

void SettingsManager::StoreShares()
{
    QStringList paths;
    for (const Share& share : std::as_const(iShares))
        paths.append(share.path());
    iSettings->setValue(KSharedFoldersKey, paths);
    Sync();
}

void SettingsManager::Sync()
{
    iSettings->sync();
    if (iSettings->status() != QSettings::NoError)
        qWarning() << "SettingsManager: could not write" << iSettings->fileName()
                   << ", the change holds for this run only";
    // If the file was deleted during the run, the sync creates it anew with default permissions,
    // so the mode is set again after each write.
    RestrictFileMode();
}

void SettingsManager::RestrictFileMode()
{
    const QString path = iSettings->fileName();
    if (QFileInfo::exists(path) && !QFile::setPermissions(path, KOwnerOnlyFile))
        qWarning() << "SettingsManager: could not make" << path << "private to its owner";
}
