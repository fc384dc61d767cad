/*
 * Creates a session for a socket, supplies it with the shared folders and the authenticator, and
 * keeps a list of the sessions that can be monitored. Additions and removals are announced by
 * signals. Both managers are held by reference, so they must outlive the server.
 */
#include "serving/server.h"

#include "serving/serversession.h"
#include "settings/authenticationmanager.h"

#include <QDebug>

Server::Server(FileShareManager& aFileShareManager, AuthenticationManager& aAuthenticationManager,
               QObject* aParent)
    : SocketServerBase(aParent)
    , iFileShareManager(aFileShareManager)
    , iAuthenticationManager(aAuthenticationManager)
{
    qDebug() << "Server::Server";
}

Server::~Server()
{
    qDebug() << "Server::~Server";
    // Whoever lists the sessions hears of each one while it still exists;
    // the base deletes them after this body.
    const QList<SessionMonitor*> monitors = iSessionMonitors;
    // Cleared before the signals, so a slot that asks for SessionMonitors() gets an empty list.
    // The signals must be sent here, because virtual calls from the base destructor no longer
    // reach this class.
    iSessionMonitors.clear();
    for (SessionMonitor* monitor : monitors)
        emit SessionMonitorRemoved(monitor);
}

QList<SessionMonitor*> Server::SessionMonitors() const
{
    return iSessionMonitors;
}

ServerSessionBase* Server::createSession(Socket* aSocket)
{
    ServerSession* session = new ServerSession(aSocket, iFileShareManager);
    session->SetSessionAuthenticator(&iAuthenticationManager);
    return session;
}

void Server::sessionAdded(ServerSessionBase* aSession)
{
    // The cast gives null for a session that is no SessionMonitor, which is then neither listed
    // nor announced.
    if (SessionMonitor* monitor = qobject_cast<SessionMonitor*>(aSession)) {
        iSessionMonitors.append(monitor);
        emit SessionMonitorAdded(monitor);
    }
}

void Server::sessionRemoved(ServerSessionBase* aSession)
{
    if (SessionMonitor* monitor = qobject_cast<SessionMonitor*>(aSession)) {
        // Taken off the list before the signal, so slots no longer find it there.
        iSessionMonitors.removeOne(monitor);
        emit SessionMonitorRemoved(monitor);
    }
}

bool Server::authenticateConnection(const QHostAddress& aAddress)
{
    return iAuthenticationManager.AuthenticateConnection(aAddress);
}
