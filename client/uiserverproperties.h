#ifndef UISERVERPROPERTIES_H
#define UISERVERPROPERTIES_H

#include <QMetaType>
#include <QString>

// The server's peer port and download folder.
struct UIServerProperties
{
    int iPort = 0;
    QString iDownloadPath;

    bool operator==(const UIServerProperties& aOther) const
    {
        return iPort == aOther.iPort && iDownloadPath == aOther.iDownloadPath;
    }
};

Q_DECLARE_METATYPE(UIServerProperties)

#endif // UISERVERPROPERTIES_H
