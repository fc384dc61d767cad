#ifndef CORVANTELIX_VIRTUALFILESYSTEM_H
#define CORVANTELIX_VIRTUALFILESYSTEM_H

#include "serving/responseobserver.h"
#include "settings/siteinfo.h"
#include "vfs/requestandobserver.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class FileShareManager;
class Session;
class SiteManager;
class VirtualFilesystemObserver;

// Presents every online site as one folder tree. "/" lists exactly the sites
// the site manager reports online, in its order, so that it changes at the
// moment the online sites do; "/<site>/..." is asked of that site on a
// browsing session of its own, and the answer comes back through the observer.
class VirtualFilesystem : public QObject, private ResponseObserver
{
    Q_OBJECT

public:
    VirtualFilesystem(SiteManager& aSiteManager, FileShareManager& aFileShareManager);
    ~VirtualFilesystem() override;

    // Answers through aObserver's DirComplete exactly once, unless withdrawn.
    void Dir(VirtualFilesystemObserver* aObserver, const QString& aPath);
    // Drops every outstanding listing of aObserver without calling it.
    void RemoveObserver(VirtualFilesystemObserver* aObserver);

private slots:
    void siteConnectedSlot(const SiteInfo& aSiteInfo);
    void siteDisconnectedSlot(const SiteInfo& aSiteInfo);
    void sessionConnectedSlot();
    void sessionDisconnectedSlot();

private:
    void ReceivedResponse(Response* aResponse) override;

    void AddSiteFolders();
    // A new browsing session for the site, replacing the one it had.
    Session* OpenBrowsingSession(const QString& aSiteName);
    void sessionConnected(Session* aSession);
    void sessionDisconnected(Session* aSession);
    // Asks the site on its browsing session for the listing at aIndex.
    void SendListing(int aIndex);
    // The site name under which aSession is the browsing session, or a null
    // string when it is not (any more).
    QString SiteNameOf(const QObject* aSession) const;
    void ListRoot(VirtualFilesystemObserver* aObserver, const QString& aPath) const;

    QMap<QString, Session*> iBrowsingSessions;
    QList<RequestAndObserver> iPendingRequests;
    SiteManager& iSiteManager;
    FileShareManager& iFileShareManager;
};

#endif
