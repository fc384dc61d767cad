#ifndef SETTINGSRULES_H
#define SETTINGSRULES_H

#include <QString>

// What the settings tabs decide before they send anything, apart from the
// widgets so that tests can ask with plain values.
class SettingsRules
{
public:
    // Why a peer port and download path may not be sent as the server's
    // properties: a text for the user, empty when they may. A reply from the
    // server is taken as well-formed by the same rule.
    static QString serverPropertiesProblem(int aPort, const QString& aDownloadPath);

    // A site's port as typed: a decimal number, 0 for any other text (the
    // server refuses it).
    static int portFromText(const QString& aText);
};

#endif // SETTINGSRULES_H
