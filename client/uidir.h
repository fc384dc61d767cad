#ifndef UIDIR_H
#define UIDIR_H

#include <QList>
#include <QMetaType>
#include <QString>

// One entry of a directory listing of the server's virtual tree.
struct UIDir
{
    QString iPath;
    // 0 a file, 1 a folder.
    int iType = 0;
    // Shown as the server sent it.
    QString iDate;
    quint64 iFileSize = 0;

    bool operator==(const UIDir& aOther) const
    {
        return iPath == aOther.iPath && iType == aOther.iType && iDate == aOther.iDate &&
               iFileSize == aOther.iFileSize;
    }
};

Q_DECLARE_METATYPE(UIDir)

#endif // UIDIR_H
