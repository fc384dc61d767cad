#include "contextpluginmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>

#include "corvantelixcontextplugin.h"

ContextPluginManager::ContextPluginManager(QObject* aParent)
    : ContextPluginManager(QCoreApplication::applicationDirPath(), aParent)
{
}

ContextPluginManager::ContextPluginManager(const QString& aDirectory, QObject* aParent)
    : QObject(aParent)
{
    loadPlugins(aDirectory);
}

int ContextPluginManager::count() const
{
    return iPlugins.count();
}

CorvantelixContextPlugin* ContextPluginManager::plugin(int aIndex) const
{
    return iPlugins.value(aIndex, nullptr);
}

void ContextPluginManager::loadPlugins(const QString& aDirectory)
{
    qDebug() << "Loading context plugins";
    const QDir dir(aDirectory);
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& file : files) {
        // Code that someone other than the owner may have replaced is never run.
        if (file.permissions() & (QFile::WriteGroup | QFile::WriteOther)) {
            qDebug() << "Skipped context plugin candidate" << file.absoluteFilePath()
                     << "(writable by group or others)";
            continue;
        }
        QPluginLoader loader(file.absoluteFilePath());
        // The metadata is read without running the library; only a library that
        // names our interface is loaded and asked for its object.
        if (loader.metaData().value(QLatin1String("IID")).toString()
            != QLatin1String(CorvantelixContextPlugin_iid))
            continue;
        CorvantelixContextPlugin* plugin = qobject_cast<CorvantelixContextPlugin*>(loader.instance());
        if (!plugin)
            continue;
        qDebug() << " loaded plugin:" << plugin->serviceName();
        iPlugins.append(plugin);
        // The loader goes without unloading: the library stays for the process.
    }
}
