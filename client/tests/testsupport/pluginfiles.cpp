/*
 * Copies a file, then sets its permissions; an existing target makes it fail.
 */
#include "testsupport/pluginfiles.h"

bool PluginFiles::copy(const QString& aSource, const QString& aTarget, QFile::Permissions aPermissions)
{
    return QFile::copy(aSource, aTarget) && QFile::setPermissions(aTarget, aPermissions);
}
