/*
 * Writes a node's settings into its temporary directory and runs a controller there. The data
 * directory belongs to the whole process, so enter() comes before each creation or end of a
 * controller.
 */
#include "testsupport/adminnode.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>

#include "log/standardpaths.h"
#include "servercontroller.h"

AdminNode::AdminNode(bool aStartController) : iPeerPort(freePort())
{
    QSettings settings(dir() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("PORT"), iPeerPort);
    settings.setValue(QStringLiteral("DEFAULT_DOWNLOAD_PATH"), downloadFolder());
    settings.sync();
    enter();
    if (aStartController)
        iController = std::make_unique<ServerController>();
}

AdminNode::~AdminNode()
{
    // Another node may have entered its own directory since.
    enter();
    iController.reset();
}

QString AdminNode::dir() const
{
    return iDir.path();
}

int AdminNode::peerPort() const
{
    return iPeerPort;
}

QString AdminNode::downloadFolder() const
{
    return dir() + QStringLiteral("/downloads/");
}

ServerController& AdminNode::controller()
{
    return *iController;
}

void AdminNode::restart()
{
    enter();
    // Ends the old controller first; the assignment alone would create the new one while the old
    // still lived.
    iController.reset();
    iController = std::make_unique<ServerController>();
}

void AdminNode::enter() const
{
    StandardPaths::enablePortableMode(true);
    QDir::setCurrent(dir());
}

int AdminNode::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the port is not reserved.
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}
