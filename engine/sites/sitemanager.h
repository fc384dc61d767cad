#ifndef CORVANTELIX_SITEMANAGER_H
#define CORVANTELIX_SITEMANAGER_H

#include "settings/siteinfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class FileShareManager;
class Session;
class Site;

// Holds one Site per configured site, keeps retrying the offline ones and
// reports each site's control session coming up and going down.
class SiteManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int KReconnectInterval = 20000;

    explicit SiteManager(FileShareManager& aFileShareManager);
    ~SiteManager() override;

    // The site starts connecting at once. Returns a name no other site has yet;
    // the site itself keeps its configured name.
    QString addSite(const SiteInfo& aSiteInfo);
    // Removes the site with the same id.
    void removeSite(const SiteInfo& aSiteInfo);
    void removeAllSites();

    // A new session of the first site with exactly this name, or 0.
    Session* RequestSession(const QString& aName);
    bool IsSiteOnline(const QString& aName) const;
    QList<SiteInfo> onlineSites() const;
    QStringList OnlineSiteNames() const;
    QStringList OfflineSiteNames() const;
    QStringList AllSiteNames() const;

    int ReconnectInterval() const;
    // For tests; the program keeps the default.
    void SetReconnectInterval(int aMilliseconds);
    // The time limits of every site's sessions (Session::SetTimeLimits); for
    // tests, the program keeps the defaults.
    void SetSessionTimeLimits(int aConnectMs, int aIdleMs);

signals:
    void SiteConnected(SiteInfo aSiteInfo);
    void SiteDisconnected(SiteInfo aSiteInfo);

private slots:
    void ConnectUnconnectedSites();
    void siteConnectedSlot();
    void siteDisconnectedSlot();

private:
    QString UniqueName(const QString& aName) const;

    QVector<Site*> iSites;
    FileShareManager& iFileShareManager;
    QTimer iReconnectTimer;
    int iConnectTimeLimitMs;
    int iIdleTimeLimitMs;
};

#endif
