#pragma once

#include "serving/filesharemanager.h"

#include <QStringList>

#include <memory>

class AuthenticationManager;
class Server;

// A peer server on 127.0.0.1 that publishes its own folders to the accounts of
// the given authentication manager. It can be stopped and started again at the
// same port, as a peer that goes away and comes back.
class TestPeer
{
public:
    TestPeer(AuthenticationManager& aAuthentication, const QStringList& aFolders);
    ~TestPeer();

    // Listens at aPort, or at a port the system picks when aPort is 0.
    bool Start(int aPort = 0);
    void Stop();
    int Port() const { return iPort; }
    // Null while stopped.
    Server* server() const { return iServer.get(); }

private:
    AuthenticationManager& iAuthentication;
    FileShareManager iShares;
    std::unique_ptr<Server> iServer;
    int iPort = 0;
};
