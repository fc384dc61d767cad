#ifndef SETTINGSMANAGER_H
#define SETTINGSMANAGER_H

#include "settings/client.h"
#include "settings/share.h"
#include "settings/siteinfo.h"

#include <QList>
#include <QObject>

class QSettings;

// The one owner of a node's persistent configuration (settings.ini in the data
// directory): peer port, download folder, shared folders, user accounts and
// sites. The lists live in memory with ids from one counter (not stored); every
// list change is announced and then written and synced at once.
class SettingsManager : public QObject
{
    Q_OBJECT

public:
    SettingsManager();
    ~SettingsManager() override;

    void SetDefaultPort(int aPort);

    QList<Client> const& Clients() const { return iClients; }
    QList<SiteInfo> const& Sites() const { return iSites; }
    QList<Share> const& Shares() const { return iShares; }

    int GenerateUniqueId();

    int ReadPort();
    void SavePort(int aPort);
    unsigned int ReadMaxTotalUploadSpeed();
    void WriteMaxTotalUploadSpeed(unsigned int aSpeed);
    QString ReadDefaultDownloadPath();
    void WriteDefaultDownloadPath(QString const& aPath);

    bool AddClient(Client const& aClient);
    bool UpdateClient(Client const& aClient);
    bool RemoveClient(int aId);
    bool AddSite(SiteInfo const& aSite);
    bool UpdateSite(SiteInfo const& aSite);
    bool RemoveSite(int aId);
    bool AddShare(Share const& aShare);
    void UpdateShare(Share const& aShare);
    bool RemoveShare(int aId);

signals:
    void PortChanged();
    void MaxTotalUploadSpeedChanged();
    void DefaultDownloadPathChanged();
    void SiteRemoved(SiteInfo aSite);
    void SiteAdded(SiteInfo aSite);
    void SiteUpdated(SiteInfo aSite);
    void ClientRemoved(quint32 aId);
    void ClientAdded(Client aClient);
    void ClientUpdated(Client aClient);
    void ShareRemoved(quint32 aId);
    void ShareAdded(Share aShare);
    void ShareUpdated(Share aShare);

private:
    void InitClients();
    void InitSites();
    void InitShares();
    void StoreClients();
    void StoreSites();
    void StoreShares();
    void Sync();
    void RestrictFileMode();

    QList<Client> iClients;
    QList<SiteInfo> iSites;
    QList<Share> iShares;
    QSettings* iSettings;
    int iDefaultPort;
    int iLastId;
};

#endif // SETTINGSMANAGER_H
