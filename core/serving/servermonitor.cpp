/*
 * Session signals are chained straight to the monitor's own, while the list is fetched from the
 * server on each call and is empty without one.
 */
#include "serving/servermonitor.h"

#include "serving/server.h"

ServerMonitor::ServerMonitor() = default;

void ServerMonitor::SetServer(Server* aServer)
{
    iServer = aServer;
    if (iServer) {
        connect(iServer, &Server::SessionMonitorAdded, this, &ServerMonitor::SessionMonitorAdded);
        connect(iServer, &Server::SessionMonitorRemoved, this, &ServerMonitor::SessionMonitorRemoved);
    }
}

QList<SessionMonitor*> ServerMonitor::SessionMonitors()
{
    return iServer ? iServer->SessionMonitors() : QList<SessionMonitor*>();
}
