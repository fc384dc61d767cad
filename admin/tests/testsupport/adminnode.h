#ifndef ADMINNODE_H
#define ADMINNODE_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

class ServerController;

// One node for a test: a data directory of its own in a temporary folder,
// with settings.ini prepared on disk (a free peer port, a download folder
// inside the directory), and, unless the test runs its own, a
// ServerController on it.
class AdminNode
{
public:
    explicit AdminNode(bool aStartController = true);
    ~AdminNode();

    QString dir() const;
    int peerPort() const;
    QString downloadFolder() const;
    // Only for a node that runs its own controller.
    ServerController& controller();

    // Ends the controller (which writes what the node keeps) and starts a new
    // one on the same directory, as a restart of the program would.
    void restart();

    // Makes this node's directory the data directory; every node in one
    // process shares the one data-directory setting.
    void enter() const;

    // A port that no listener holds at the moment of asking.
    static int freePort();

private:
    QTemporaryDir iDir;
    int iPeerPort;
    std::unique_ptr<ServerController> iController;
};

#endif // ADMINNODE_H
