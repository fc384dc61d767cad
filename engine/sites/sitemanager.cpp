/*
 * Owns the sites of a node, answers questions about them by name, and passes their connection
 * signals on with a copy of the site's details. A repeating timer, and each added site, triggers a
 * pass that asks the sites that are not online to connect. Listeners may change the list while a
 * signal is being delivered, so sites leave the list before they are deleted and the connecting
 * pass walks a copy.
 */
#include "sites/sitemanager.h"

#include "serving/session.h"
#include "sites/site.h"

#include <QDebug>

SiteManager::SiteManager(FileShareManager& aFileShareManager)
    : iFileShareManager(aFileShareManager), iConnectTimeLimitMs(Session::KDefaultConnectTimeLimitMs),
      iIdleTimeLimitMs(Session::KDefaultIdleTimeLimitMs)
{
    connect(&iReconnectTimer, &QTimer::timeout, this, &SiteManager::ConnectUnconnectedSites);
    iReconnectTimer.start(KReconnectInterval);
}

SiteManager::~SiteManager()
{
    qDebug() << "SiteManager::~SiteManager";
    // The list holds bare pointers, so the sites have to be deleted explicitly, and while the file
    // share manager they refer to still exists.
    removeAllSites();
}

QString SiteManager::addSite(const SiteInfo& aSiteInfo)
{
    qDebug() << "SiteManager::AddSite:" << aSiteInfo.name() << aSiteInfo.address()
             << aSiteInfo.port() << " username:" << aSiteInfo.username();
    const QString uniqueName = UniqueName(aSiteInfo.name());
    auto* site = new Site(aSiteInfo, iFileShareManager);
    // The constructor has already made the control session with the default limits; this call
    // reaches that session as well as later ones.
    site->SetSessionTimeLimits(iConnectTimeLimitMs, iIdleTimeLimitMs);
    iSites.append(site);
    connect(site, &Site::Connected, this, &SiteManager::siteConnectedSlot);
    connect(site, &Site::Disconnected, this, &SiteManager::siteDisconnectedSlot);
    // A site still connecting ignores this, so it acts on the new site only if its first attempt
    // has already failed. Other offline sites are retried at once instead of at the next tick.
    ConnectUnconnectedSites();
    return uniqueName;
}

// Compares without regard to case and counts up from 2: with "home" and "Home(2)" present, "Home"
// becomes "Home(3)". A free name comes back unchanged.
QString SiteManager::UniqueName(const QString& aName) const
{
    const QStringList names = AllSiteNames();
    auto taken = [&names](const QString& aCandidate) {
        return names.contains(aCandidate, Qt::CaseInsensitive);
    };
    if (!taken(aName))
        return aName;
    for (int n = 2;; ++n) {
        const QString candidate = aName + QStringLiteral("(%1)").arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

void SiteManager::removeSite(const SiteInfo& aSiteInfo)
{
    // Matched by id, so a site whose name or address was edited in the settings is still found.
    for (int i = 0; i < iSites.size(); ++i) {
        if (iSites.at(i)->siteInfo().id() != aSiteInfo.id())
            continue;
        // Out of the list before it goes, so that its last Disconnected() and
        // whatever its listeners do then see the list without it.
        Site* site = iSites.takeAt(i);
        qDebug() << "SiteManager::removeSite:" << site->Name() << "id" << aSiteInfo.id();
        delete site;
        return;
    }
    qDebug() << "SiteManager::removeSite: no site has the id" << aSiteInfo.id();
}

void SiteManager::removeAllSites()
{
    // Emptied before the first deletion, so a listener reacting to a last Disconnected() finds no
    // site that is about to go.
    const QVector<Site*> sites = iSites;
    iSites.clear();
    for (Site* site : sites)
        delete site;
}

// Makes a new session on each successful call, without asking whether the site is online. The
// session may still be connecting when it is returned and belongs to the site; an unknown name
// gives null. Case matters here, unlike in UniqueName().
Session* SiteManager::RequestSession(const QString& aName)
{
    for (Site* site : std::as_const(iSites)) {
        if (site->Name() == aName)
            return site->RequestSession();
    }
    qDebug() << "SiteManager::RequestSession: no site is named" << aName;
    return nullptr;
}

bool SiteManager::IsSiteOnline(const QString& aName) const
{
    for (Site* site : iSites) {
        if (site->IsOnline() && site->Name() == aName)
            return true;
    }
    return false;
}

QList<SiteInfo> SiteManager::onlineSites() const
{
    QList<SiteInfo> sites;
    for (Site* site : iSites) {
        if (site->IsOnline())
            sites.append(site->siteInfo());
    }
    return sites;
}

QStringList SiteManager::OnlineSiteNames() const
{
    QStringList names;
    for (Site* site : iSites) {
        if (site->IsOnline())
            names.append(site->Name());
    }
    return names;
}

// A site that is still connecting is listed here too, since only an established control session
// makes it online.
QStringList SiteManager::OfflineSiteNames() const
{
    QStringList names;
    for (Site* site : iSites) {
        if (!site->IsOnline())
            names.append(site->Name());
    }
    return names;
}

QStringList SiteManager::AllSiteNames() const
{
    QStringList names;
    for (Site* site : iSites)
        names.append(site->Name());
    return names;
}

int SiteManager::ReconnectInterval() const
{
    return iReconnectTimer.interval();
}

void SiteManager::SetReconnectInterval(int aMilliseconds)
{
    // Starting a running timer restarts its countdown, so the next pass comes a full new interval
    // from now.
    iReconnectTimer.start(aMilliseconds);
}

void SiteManager::SetSessionTimeLimits(int aConnectMs, int aIdleMs)
{
    // Kept for sites added later, which get them in addSite().
    iConnectTimeLimitMs = aConnectMs;
    iIdleTimeLimitMs = aIdleMs;
    for (Site* site : std::as_const(iSites))
        site->SetSessionTimeLimits(aConnectMs, aIdleMs);
}

void SiteManager::ConnectUnconnectedSites()
{
    // Connect() may report a failure at once, and a listener may then change
    // the site list.
    const QVector<Site*> sites = iSites;
    for (Site* site : sites) {
        // The list is searched by pointer value before the site is used, because an earlier
        // Connect() in this loop may have led to its deletion.
        if (iSites.contains(site) && !site->IsOnline())
            site->Connect();
    }
}

void SiteManager::siteConnectedSlot()
{
    auto* site = qobject_cast<Site*>(sender());
    if (!site)
        return;
    // Copied before the signal goes out, since a listener may remove the site while handling it.
    const SiteInfo siteInfo = site->siteInfo();
    qDebug() << "SiteManager::siteConnectedSlot:" << siteInfo.name();
    emit SiteConnected(siteInfo);
}

void SiteManager::siteDisconnectedSlot()
{
    // This also runs while a site is being deleted; its destructor deletes the sessions in its own
    // body, when the sender is still a complete Site and the cast succeeds.
    auto* site = qobject_cast<Site*>(sender());
    if (!site)
        return;
    const SiteInfo siteInfo = site->siteInfo();
    qDebug() << "SiteManager::siteDisconnectedSlot:" << siteInfo.name();
    emit SiteDisconnected(siteInfo);
}
