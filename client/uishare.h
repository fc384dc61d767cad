#ifndef UISHARE_H
#define UISHARE_H

#include <QList>
#include <QMetaType>
#include <QString>

// One folder the server publishes; the path is one on the server's machine.
struct UIShare
{
    QString iLocalPath;
    int iId = 0;

    bool operator==(const UIShare& aOther) const
    {
        return iLocalPath == aOther.iLocalPath && iId == aOther.iId;
    }
};

Q_DECLARE_METATYPE(UIShare)

#endif // UISHARE_H
