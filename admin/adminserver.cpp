/*
 * Makes an AdminSession for an accepted socket, handing it the administration token and a
 * reference to the controller, which must therefore stay alive as long as this server.
 */
#include "adminserver.h"

#include <QDebug>

#include "adminsession.h"

AdminServer::AdminServer(ServerController& aServerController, QByteArray const& aAdminToken,
                         QObject* aParent)
    : SocketServerBase(aParent), iServerController(aServerController), iAdminToken(aAdminToken)
{
    qDebug() << "AdminServer::AdminServer";
}

AdminServer::~AdminServer()
{
    qDebug() << "AdminServer::~AdminServer";
}

ServerSessionBase* AdminServer::createSession(Socket* aSocket)
{
    return new AdminSession(iServerController, aSocket, iAdminToken);
}
