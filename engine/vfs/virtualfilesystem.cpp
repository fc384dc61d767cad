#include "vfs/virtualfilesystem.h"

#include "protocol/dirrequest.h"
#include "protocol/dirresponse.h"
#include "protocol/message.h"
#include "serving/session.h"
#include "sites/sitemanager.h"
#include "vfs/virtualfilesystemobserver.h"

#include <QDebug>
#include <QStringList>

#include <memory>

VirtualFilesystem::VirtualFilesystem(SiteManager& aSiteManager, FileShareManager& aFileShareManager)
    : iSiteManager(aSiteManager), iFileShareManager(aFileShareManager)
{
    AddSiteFolders();
    connect(&iSiteManager, &SiteManager::SiteConnected, this,
            &VirtualFilesystem::siteConnectedSlot);
    connect(&iSiteManager, &SiteManager::SiteDisconnected, this,
            &VirtualFilesystem::siteDisconnectedSlot);
}

VirtualFilesystem::~VirtualFilesystem()
{
    iPendingRequests.clear();
    // The browsing sessions exist for this object alone and their outstanding
    // requests name it as observer: a late answer would reach a deleted
    // object. Deleting them drops those requests unanswered; they leave
    // without reporting back here.
    const QList<Session*> sessions = iBrowsingSessions.values();
    iBrowsingSessions.clear();
    for (Session* session : sessions) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
}

void VirtualFilesystem::AddSiteFolders()
{
    qDebug() << "VirtualFilesystem::AddSiteFolders";
    // Only names: a site joins the tree once it is online.
    qDebug() << iSiteManager.AllSiteNames();
}

void VirtualFilesystem::Dir(VirtualFilesystemObserver* aObserver, const QString& aPath)
{
    qDebug() << "VirtualFilesystem::Dir(" << aPath << ")";
    if (!aObserver) {
        qDebug() << "VirtualFilesystem::Dir: no observer, nothing asked";
        return;
    }
    int siteStart = 0;
    while (siteStart < aPath.size() && aPath.at(siteStart) == QLatin1Char('/'))
        ++siteStart;
    if (siteStart == aPath.size()) {
        ListRoot(aObserver, aPath);
        return;
    }
    const int siteEnd = aPath.indexOf(QLatin1Char('/'), siteStart);
    const QString siteName = aPath.mid(siteStart, siteEnd < 0 ? -1 : siteEnd - siteStart);
    const QString sitePath = siteEnd < 0 ? QStringLiteral("/") : aPath.mid(siteEnd);

    // Only the sites that the root lists can be browsed.
    if (!iSiteManager.IsSiteOnline(siteName)) {
        qDebug() << "VirtualFilesystem::Dir: no site" << siteName << "is online";
        aObserver->DirComplete(aPath, QList<FileInfo>());
        qDebug() << "VirtualFilesystem::Dir(" << aPath << ") end";
        return;
    }
    // A request no frame can carry would be dropped by the link while it still
    // waited in the session's queue, and every later answer would be matched
    // to the wrong listing.
    const std::unique_ptr<Message> body(DirRequest(sitePath).ToMessage());
    if (!body || body->Size() > KMaxMessageBodySize) {
        qDebug() << "VirtualFilesystem::Dir: refused a path too long for one request,"
                 << aPath.size() << "characters";
        aObserver->DirComplete(aPath, QList<FileInfo>());
        return;
    }
    Session* session = iBrowsingSessions.value(siteName);
    if (!session) {
        // Online, but its browsing session was lost meanwhile.
        session = OpenBrowsingSession(siteName);
        if (!session) {
            aObserver->DirComplete(aPath, QList<FileInfo>());
            return;
        }
    }

    RequestAndObserver pending;
    pending.iObserver = aObserver;
    pending.iSiteName = siteName;
    pending.iPath = aPath;
    pending.iSitePath = sitePath;
    pending.iSession = session;
    iPendingRequests.append(pending);
    // A site that has just come online may still be connecting its browsing
    // session: the listing is asked as soon as it is up, rather than answered
    // empty for a folder that the root already lists.
    if (session->IsConnected())
        SendListing(iPendingRequests.size() - 1);
    else
        qDebug() << "VirtualFilesystem::Dir: waiting for the browsing session of" << siteName;
}

void VirtualFilesystem::SendListing(int aIndex)
{
    RequestAndObserver& pending = iPendingRequests[aIndex];
    auto* request = new DirRequest(pending.iSitePath);
    request->iObserver = this;
    // Recorded before sending, and the entry is not touched afterwards: a
    // link that fails while sending answers its listings at once.
    pending.iRequest = request;
    pending.iSession->SendRequest(request);
}

void VirtualFilesystem::ListRoot(VirtualFilesystemObserver* aObserver, const QString& aPath) const
{
    // The online sites, from the one place that decides them, so that the root
    // and the online-site list always agree. Sites that share a name are one
    // folder, as a listing of that name reaches the first of them.
    QStringList names = iSiteManager.OnlineSiteNames();
    names.removeDuplicates();
    QList<FileInfo> folders;
    for (const QString& name : std::as_const(names)) {
        FileInfo folder;
        folder.SetName(name);
        folder.SetFileType(EDir);
        folders.append(folder);
    }
    aObserver->DirComplete(aPath, folders);
}

void VirtualFilesystem::RemoveObserver(VirtualFilesystemObserver* aObserver)
{
    const qsizetype removed =
        iPendingRequests.removeIf([aObserver](const RequestAndObserver& aPending) {
            return aPending.iObserver == aObserver;
        });
    if (removed > 0)
        qDebug() << "VirtualFilesystem::RemoveObserver: withdrew" << removed << "listings";
}

void VirtualFilesystem::ReceivedResponse(Response* aResponse)
{
    const std::unique_ptr<Response> response(aResponse);
    if (!response) {
        qDebug() << "VirtualFilesystem::ReceivedResponse: no response, nothing to answer";
        return;
    }
    qDebug() << "VirtualFilesystem::ReceivedResponse";
    response->Print();

    int index = -1;
    if (response->iRequest && response->iType == EDirResponse) {
        for (int i = 0; i < iPendingRequests.size(); ++i) {
            if (iPendingRequests.at(i).iRequest == response->iRequest) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) {
        qDebug() << "VirtualFilesystem::ReceivedResponse Could not find a matching request for "
                    "response:";
        response->Print();
        return;
    }
    // Out of the list before the observer runs: it may ask again or withdraw.
    const RequestAndObserver pending = iPendingRequests.takeAt(index);
    qDebug() << " #dir:" << pending.iPath;
    pending.iObserver->DirComplete(pending.iPath,
                                   static_cast<const DirResponse*>(response.get())->iFiles);
}

void VirtualFilesystem::siteConnectedSlot(const SiteInfo& aSiteInfo)
{
    const QString name = aSiteInfo.name();
    qDebug() << "VirtualFilesystem::siteConnectedSlot:" << name;
    OpenBrowsingSession(name);
}

Session* VirtualFilesystem::OpenBrowsingSession(const QString& aSiteName)
{
    Session* session = iSiteManager.RequestSession(aSiteName);
    if (!session) {
        qDebug() << "VirtualFilesystem: no session for" << aSiteName;
        return nullptr;
    }
    Session* replaced = iBrowsingSessions.value(aSiteName);
    iBrowsingSessions.insert(aSiteName, session);
    if (replaced && replaced != session) {
        // No longer consulted, but it would keep a connection to the peer
        // open. Its loss, reported as it goes, answers its own listings and
        // takes it out of its site.
        qDebug() << "VirtualFilesystem: dropping the previous browsing session of" << aSiteName;
        delete replaced;
    }
    connect(session, &Session::Disconnected, this, &VirtualFilesystem::sessionDisconnectedSlot);
    // A failed link may not report a disconnect until its site deletes it.
    connect(session, &Session::Error, this, &VirtualFilesystem::sessionDisconnectedSlot);
    if (session->IsConnected())
        sessionConnected(session);
    else
        connect(session, &Session::Connected, this, &VirtualFilesystem::sessionConnectedSlot);
    return session;
}

void VirtualFilesystem::siteDisconnectedSlot(const SiteInfo& aSiteInfo)
{
    qDebug() << "VirtualFilesystem::siteDisconnectedSlot";
    // The browsing session reports its own loss.
    qDebug() << "VirtualFilesystem::siteDisconnectedSlot:" << aSiteInfo.name();
}

void VirtualFilesystem::sessionConnectedSlot()
{
    qDebug() << "VirtualFilesystem::sessionConnectedSlot";
    sessionConnected(static_cast<Session*>(sender()));
}

void VirtualFilesystem::sessionDisconnectedSlot()
{
    qDebug() << "VirtualFilesystem::sessionDisconnectedSlot";
    sessionDisconnected(static_cast<Session*>(sender()));
}

QString VirtualFilesystem::SiteNameOf(const QObject* aSession) const
{
    for (auto it = iBrowsingSessions.cbegin(); it != iBrowsingSessions.cend(); ++it) {
        if (it.value() == aSession)
            return it.key();
    }
    return QString();
}

void VirtualFilesystem::sessionConnected(Session* aSession)
{
    qDebug() << "VirtualFilesystem::sessionConnected";
    if (SiteNameOf(aSession).isNull()) {
        qDebug() << "VirtualFilesystem::sessionConnected: not a current browsing session";
        return;
    }
    // One at a time, in the order asked; a link that fails while sending
    // answers the rest at once, and they leave the list.
    for (;;) {
        int index = -1;
        for (int i = 0; i < iPendingRequests.size(); ++i) {
            const RequestAndObserver& pending = iPendingRequests.at(i);
            if (pending.iSession == aSession && !pending.iRequest) {
                index = i;
                break;
            }
        }
        if (index < 0)
            break;
        SendListing(index);
    }
}

void VirtualFilesystem::sessionDisconnected(Session* aSession)
{
    qDebug() << "VirtualFilesystem::sessionDisconnected";
    const QString name = SiteNameOf(aSession);
    if (!name.isNull())
        iBrowsingSessions.remove(name);
    // One at a time and out of the list before the call: an observer may ask
    // again or withdraw its other listings while it is being answered.
    for (;;) {
        int index = -1;
        for (int i = 0; i < iPendingRequests.size(); ++i) {
            if (iPendingRequests.at(i).iSession == aSession) {
                index = i;
                break;
            }
        }
        if (index < 0)
            break;
        const RequestAndObserver pending = iPendingRequests.takeAt(index);
        qDebug() << "VirtualFilesystem::sessionDisconnected: answering" << pending.iPath
                 << "with an empty listing";
        pending.iObserver->DirComplete(pending.iPath, QList<FileInfo>());
    }
}
