#ifndef SHARE_H
#define SHARE_H

#include <QMetaType>
#include <QString>

class QDataStream;

// One published local folder.
class Share
{
public:
    Share();
    explicit Share(QString const& aPath);

    QString const& path() const { return iPath; }
    int id() const { return iId; }
    void setPath(QString const& aPath);
    void setId(int aId);

    // Records are identified by their id alone.
    bool operator==(Share const& aOther) const { return iId == aOther.iId; }

private:
    // The local folder as entered.
    QString iPath;
    // Valid for the current run only; -1 when none has been assigned.
    int iId;
};

// The stream form holds the path alone.
QDataStream& operator<<(QDataStream& aStream, Share const& aShare);
QDataStream& operator>>(QDataStream& aStream, Share& aShare);

Q_DECLARE_METATYPE(Share)

#endif // SHARE_H
