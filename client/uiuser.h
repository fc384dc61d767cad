#ifndef UIUSER_H
#define UIUSER_H

#include <QList>
#include <QMetaType>
#include <QString>

// One user account of the server. The server never sends a password or its
// stored form: iPassword is empty in what a listing delivers.
struct UIUser
{
    QString iUsername;
    QString iPassword;
    int iId = 0;

    bool operator==(const UIUser& aOther) const
    {
        return iUsername == aOther.iUsername && iPassword == aOther.iPassword && iId == aOther.iId;
    }
};

Q_DECLARE_METATYPE(UIUser)

#endif // UIUSER_H
