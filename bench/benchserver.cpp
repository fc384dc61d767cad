/*
 * Builds a peer server with one account and one shared folder, starts it on Listen(), and turns
 * each removed session monitor into Finished().
 */
#include "benchserver.h"

#include "serving/server.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"

BenchServer::BenchServer(const QString& aFolder, const QString& aUser, const QString& aPassword)
    : iSettings(std::make_unique<SettingsManager>())
{
    iSettings->AddClient(Client(aUser, aPassword, -1));
    iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
    iFileShareManager.AddDirToSharedFolders(aFolder);
    iServer = std::make_unique<Server>(iFileShareManager, *iAuthentication);
    // Queued, so Finished() is not emitted from inside the server's own signal.
    connect(iServer.get(), &Server::SessionMonitorRemoved, this, &BenchServer::SessionRemovedSlot,
            Qt::QueuedConnection);
}

// Defaulted here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
BenchServer::~BenchServer() = default;

int BenchServer::Listen()
{
    return iServer->startLocal() ? int(iServer->serverPort()) : 0;
}

void BenchServer::SessionRemovedSlot(SessionMonitor*)
{
    emit Finished();
}
