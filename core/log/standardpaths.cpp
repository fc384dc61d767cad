/*
 * Works out one data directory from a process-wide flag and creates it when asked. Nothing is
 * cached: each call builds the path again from the flag and the current state of the process.
 */
#include "log/standardpaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

bool StandardPaths::iPortableMode = false;

void StandardPaths::enablePortableMode(bool aEnable)
{
    iPortableMode = aEnable;
}

QString StandardPaths::standardLocation(StandardLocation aLocation)
{
    Q_UNUSED(aLocation);
    if (iPortableMode)
        return QDir::currentPath();
    // The application name must be set beforehand: home "/home/a" and name "node" give
    // "/home/a/.node".
    return QDir::homePath() + QLatin1String("/.") + QCoreApplication::applicationName();
}

bool StandardPaths::createDataDirectory()
{
    const QString dir = standardLocation(EDataLocation);
    if (QFileInfo::exists(dir))
        return true;
    if (!QDir().mkdir(dir,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qWarning() << "StandardPaths::createDataDirectory: could not create" << dir;
        return false;
    }
    return true;
}
