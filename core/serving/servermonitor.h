#ifndef CORVANTELIX_SERVERMONITOR_H
#define CORVANTELIX_SERVERMONITOR_H

#include <QList>
#include <QObject>
#include <QPointer>

class Server;
#include "serving/sessionmonitor.h"

// Stands for whichever peer server currently exists: relays its session
// signals and lists its sessions, for the whole life of the node.
class ServerMonitor : public QObject
{
    Q_OBJECT

public:
    ServerMonitor();

    void SetServer(Server* aServer);
    virtual QList<SessionMonitor*> SessionMonitors();

signals:
    void SessionMonitorAdded(SessionMonitor* aMonitor);
    void SessionMonitorRemoved(SessionMonitor* aMonitor);

private:
    // Guarded: a server deleted without being unset must not dangle here.
    QPointer<Server> iServer;
};

#endif
