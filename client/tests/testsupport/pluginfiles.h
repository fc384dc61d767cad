#ifndef PLUGINFILES_H
#define PLUGINFILES_H

#include <QFile>
#include <QString>

// Plugin folders for tests, made of copies of built libraries.
namespace PluginFiles {
// rwxr-xr-x: writable by the owner only, as the loader requires.
const QFile::Permissions KOwnerWritable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;

// Copies aSource to aTarget with aPermissions.
bool copy(const QString& aSource, const QString& aTarget,
          QFile::Permissions aPermissions = KOwnerWritable);
} // namespace PluginFiles

#endif // PLUGINFILES_H
