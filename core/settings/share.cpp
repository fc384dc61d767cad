/*
 * Builds shares without an id and streams them as a bare path; reading into an existing share
 * replaces its path and leaves its id untouched.
 */
#include "settings/share.h"

#include <QDataStream>

Share::Share() : iId(-1) {}

Share::Share(QString const& aPath) : iPath(aPath), iId(-1) {}

void Share::setPath(QString const& aPath)
{
    iPath = aPath;
}

void Share::setId(int aId)
{
    iId = aId;
}

QDataStream& operator<<(QDataStream& aStream, Share const& aShare)
{
    aStream << aShare.path();
    return aStream;
}

QDataStream& operator>>(QDataStream& aStream, Share& aShare)
{
    QString path;
    aStream >> path;
    aShare.setPath(path);
    return aStream;
}
