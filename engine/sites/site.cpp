#include "sites/site.h"

#include "serving/session.h"

#include <QDebug>

Site::Site(const SiteInfo& aSiteInfo, FileShareManager& aFileShareManager)
    : iSiteInfo(aSiteInfo), iState(ESiteOffline), iFileShareManager(aFileShareManager),
      iDestroying(false), iConnectTimeLimitMs(Session::KDefaultConnectTimeLimitMs),
      iIdleTimeLimitMs(Session::KDefaultIdleTimeLimitMs)
{
    // Connecting before the session starts, so that an error reported while
    // the connection is being set up already finds the site connecting.
    iState = ESiteConnecting;
    Session* control = CreateNewSession();
    // Online only once the peer has accepted the login: a link that is up but
    // then refused must never show the site, not even for a moment.
    connect(control, &Session::LoginAccepted, this, &Site::controlSessionLoginAcceptedSlot);
}

Site::~Site()
{
    iDestroying = true;
    // Deleting a session reports its Disconnected(), which removes handed-out
    // sessions from iSessions, so the walk runs over a copy. The control session
    // goes first, which takes the site offline and reports it once.
    const QList<Session*> sessions = iSessions;
    for (Session* session : sessions)
        delete session;
    iSessions.clear();
    // Sessions already dropped but not yet deleted from the event loop are
    // still children; delete them here so that none outlives its site.
    const QList<Session*> dropped = findChildren<Session*>(QString(), Qt::FindDirectChildrenOnly);
    for (Session* session : dropped) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
}

QString Site::SessionAddress()
{
    return iSiteInfo.address();
}

int Site::SessionPort()
{
    return iSiteInfo.port();
}

QString Site::SessionUser()
{
    return iSiteInfo.username();
}

QString Site::SessionPassword()
{
    return iSiteInfo.password();
}

Session* Site::CreateNewSession()
{
    auto* session = new Session(iFileShareManager);
    // A child, so that a session dropped from iSessions and waiting for its
    // deferred deletion still goes with the site.
    session->setParent(this);
    iSessions.append(session);
    connect(session, &Session::Disconnected, this, &Site::sessionDisconnectedSlot);
    connect(session, &Session::Error, this, &Site::sessionErrorSlot);
    session->SetTimeLimits(iConnectTimeLimitMs, iIdleTimeLimitMs);
    session->ConnectToHost(this);
    return session;
}

void Site::SetSessionTimeLimits(int aConnectMs, int aIdleMs)
{
    iConnectTimeLimitMs = aConnectMs;
    iIdleTimeLimitMs = aIdleMs;
    for (Session* session : std::as_const(iSessions))
        session->SetTimeLimits(aConnectMs, aIdleMs);
}

Session* Site::RequestSession()
{
    return CreateNewSession();
}

void Site::Connect()
{
    if (iState != ESiteOffline || iSessions.isEmpty())
        return;
    qDebug() << "Site::Connect:" << iSiteInfo.name();
    iState = ESiteConnecting;
    iSessions.first()->ConnectToHost(this);
}

bool Site::IsOnline() const
{
    return iState == ESiteOnline;
}

QString Site::Name() const
{
    return iSiteInfo.name();
}

SiteInfo Site::siteInfo() const
{
    return iSiteInfo;
}

bool Site::IsControlSession(const QObject* aSession) const
{
    return !iSessions.isEmpty() && aSession == iSessions.first();
}

void Site::controlSessionLoginAcceptedSlot()
{
    qDebug() << "Site::controlSessionLoginAcceptedSlot: login accepted by" << iSiteInfo.name();
    if (iState == ESiteOnline)
        return;
    iState = ESiteOnline;
    emit Connected();
}

void Site::sessionDisconnectedSlot()
{
    QObject* session = sender();
    if (!IsControlSession(session)) {
        ForgetSession(static_cast<Session*>(session));
        return;
    }
    qDebug() << "Site::sessionDisconnectedSlot: control session of" << iSiteInfo.name();
    const TSiteState previous = iState;
    iState = ESiteOffline;
    // Only a site that was announced online is announced offline: a link that
    // reports an error and then a disconnect is reported once, and a refused
    // login (the peer closes a link that was never online) not at all.
    // Deleting the site always reports it, so that its users let go.
    if (previous == ESiteOnline || iDestroying)
        emit Disconnected();
}

void Site::sessionErrorSlot()
{
    QObject* session = sender();
    if (!IsControlSession(session)) {
        ForgetSession(static_cast<Session*>(session));
        return;
    }
    qDebug() << "Site::sessionErrorSlot: control session of" << iSiteInfo.name()
             << "failed in state" << iState;
    const TSiteState previous = iState;
    iState = ESiteOffline;
    // An online link can fail without a disconnect following; the site must
    // then go offline and be retried like any offline site. A connection that
    // failed while connecting was never announced, so nothing is reported.
    if (previous == ESiteOnline)
        emit Disconnected();
}

void Site::ForgetSession(Session* aSession)
{
    if (!iSessions.removeOne(aSession))
        return;
    qDebug() << "Site::ForgetSession: a session of" << iSiteInfo.name() << "ended, dropped";
    // Deleted from the event loop: the session is inside its own signal.
    if (!iDestroying)
        aSession->deleteLater();
}
