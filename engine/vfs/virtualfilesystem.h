#ifndef CORVANTELIX_VIRTUALFILESYSTEM_H
#define CORVANTELIX_VIRTUALFILESYSTEM_H

#include "serving/responseobserver.h"
#include "settings/siteinfo.h"
#include "vfs/requestandobserver.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class FileShareManager;
class Session;
class SiteManager;
class VirtualFilesystemObserver;

// Presents every connected site as one folder tree. "/" lists the sites whose
// browsing session is connected; "/<site>/..." is asked of that site on its
// browsing session, and the answer comes back through the observer.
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
    void AddRootFolder(const QString& aName);
    void RemoveRootFolder(const QString& aName);

signals:
    void RootFolderChanged();

private slots:
    void siteConnectedSlot(const SiteInfo& aSiteInfo);
    void siteDisconnectedSlot(const SiteInfo& aSiteInfo);
    void sessionConnectedSlot();
    void sessionDisconnectedSlot();

private:
    void ReceivedResponse(Response* aResponse) override;

    void AddSiteFolders();
    void sessionConnected(Session* aSession);
    void sessionDisconnected(Session* aSession);
    // The site name under which aSession is the browsing session, or a null
    // string when it is not (any more).
    QString SiteNameOf(const QObject* aSession) const;
    void ListRoot(VirtualFilesystemObserver* aObserver, const QString& aPath) const;

    QMap<QString, Session*> iBrowsingSessions;
    QList<RequestAndObserver> iPendingRequests;
    QStringList iRootFolders;
    SiteManager& iSiteManager;
    FileShareManager& iFileShareManager;
};

#endif
