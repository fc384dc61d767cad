/*
 * Pure checks on plain values: the first rule broken decides the text returned, and an empty
 * string means none was.
 */
#include "settingsrules.h"

#include <QCoreApplication>

QString SettingsRules::serverPropertiesProblem(int aPort, const QString& aDownloadPath)
{
    if (aPort < 1 || aPort > 65535)
        return QCoreApplication::translate("SettingsManagerForm",
                                           "The server port must be between 1 and 65535.");
    if (aDownloadPath.trimmed().isEmpty())
        return QCoreApplication::translate("SettingsManagerForm",
                                           "The download path must not be empty.");
    return QString();
}

int SettingsRules::portFromText(const QString& aText)
{
    bool ok = false;
    int const port = aText.toInt(&ok, 10);
    // "80x" or an empty field fails the conversion and gives 0; "70000" passes unchanged.
    return ok ? port : 0;
}
