#ifndef UISITE_H
#define UISITE_H

#include <QList>
#include <QMetaType>
#include <QString>

// One site configured on the server. The server never sends a site's
// password: iPassword is empty in what a listing delivers.
struct UISite
{
    int iId = 0;
    QString iName;
    QString iAddress;
    int iPort = 0;
    QString iUsername;
    QString iPassword;

    bool operator==(const UISite& aOther) const
    {
        return iId == aOther.iId && iName == aOther.iName && iAddress == aOther.iAddress &&
               iPort == aOther.iPort && iUsername == aOther.iUsername &&
               iPassword == aOther.iPassword;
    }
};

Q_DECLARE_METATYPE(UISite)

#endif // UISITE_H
