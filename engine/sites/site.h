#ifndef CORVANTELIX_SITE_H
#define CORVANTELIX_SITE_H

#include "serving/sessionsettingsprovider.h"
#include "settings/siteinfo.h"

#include <QList>
#include <QObject>
#include <QString>

class FileShareManager;
class Session;

// One remote peer this node connects to as a client. The site keeps one
// control session whose state decides whether the site counts as online, and
// hands out further sessions (browsing, downloads) that all connect to the
// site's address and log in with its account. The site owns every session.
class Site : public QObject, public SessionSettingsProvider
{
    Q_OBJECT

public:
    enum TSiteState
    {
        ESiteOffline = 0,
        ESiteConnecting = 1,
        ESiteOnline = 2
    };

    Site(const SiteInfo& aSiteInfo, FileShareManager& aFileShareManager);
    ~Site() override;

    QString SessionAddress() override;
    int SessionPort() override;
    QString SessionUser() override;
    QString SessionPassword() override;

    // A new session that connects and logs in on its own; the caller waits for
    // its Connected(). The site keeps ownership.
    Session* RequestSession();
    // The time limits of this site's sessions, the existing and the later ones.
    void SetSessionTimeLimits(int aConnectMs, int aIdleMs);
    // Connects the control session again when the site is offline.
    void Connect();
    bool IsOnline() const;
    QString Name() const;
    SiteInfo siteInfo() const;

signals:
    // The control session's login was accepted: the site is online.
    void Connected();
    // A site that was online is not any more.
    void Disconnected();

private slots:
    void controlSessionLoginAcceptedSlot();
    void sessionDisconnectedSlot();
    void sessionErrorSlot();

private:
    Session* CreateNewSession();
    bool IsControlSession(const QObject* aSession) const;
    // A handed-out session whose link ended is dropped; its users ask anew.
    void ForgetSession(Session* aSession);

    const SiteInfo iSiteInfo;
    // The control session first, then the handed-out ones in the order made.
    QList<Session*> iSessions;
    TSiteState iState;
    FileShareManager& iFileShareManager;
    // Set while the destructor deletes the sessions.
    bool iDestroying;
    int iConnectTimeLimitMs;
    int iIdleTimeLimitMs;
};

#endif
