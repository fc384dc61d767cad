/*
 * Builds the controller and the administration server when a start is first asked for, then makes
 * that server listen on a local port or on the fixed remote one. The constructor merely keeps the
 * token, so the engine starts with the first start call, not with this object.
 */
#include "serverstarter.h"

#include <QDebug>

#include "adminserver.h"
#include "servercontroller.h"

ServerStarter::ServerStarter(QByteArray const& aAdminToken, QObject* aParent)
    : QObject(aParent), iServerController(nullptr), iAdminServer(nullptr), iAdminToken(aAdminToken)
{
}

ServerStarter::~ServerStarter()
{
    // The sessions refer to the controller, so they go first.
    delete iAdminServer;
    iAdminServer = nullptr;
    delete iServerController;
    iServerController = nullptr;
}

bool ServerStarter::createServers()
{
    // Each pointer is tested, so a second start reuses the existing pair. The controller comes
    // first because the administration server is built on a reference to it.
    if (!iServerController)
        iServerController = new ServerController();
    if (!iAdminServer)
        iAdminServer = new AdminServer(*iServerController, iAdminToken, nullptr);
    return iServerController && iAdminServer;
}

bool ServerStarter::startServer()
{
    if (!createServers())
        return false;
    qDebug() << "Starting a local admin server";
    bool const listening = iAdminServer->startLocal();
    qDebug() << "Started a local admin server on port:" << iAdminServer->port();
    return listening;
}

bool ServerStarter::startServerWithRemoteAdminInterface()
{
    if (!createServers())
        return false;
    qDebug() << "Starting an admin server on port:" << KRemoteAdminPort;
    return iAdminServer->start(KRemoteAdminPort);
}

int ServerStarter::adminServerPort() const
{
    return iAdminServer ? iAdminServer->port() : 0;
}

QString ServerStarter::adminServerCertificate() const
{
    return iAdminServer ? iAdminServer->localCertificate() : QString();
}
