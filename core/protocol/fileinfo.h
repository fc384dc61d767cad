#ifndef CORVANTELIX_PROTOCOL_FILEINFO_H
#define CORVANTELIX_PROTOCOL_FILEINFO_H

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class Buffer;
class QFileInfo;

// Kind of a directory entry; carried as a signed 32-bit value, so any received value is
// representable.
enum KFileType : qint32
{
    EFile = 0,
    EDir = 1
};

// One directory entry. Peers exchange name, size and type; the path is local only.
class FileInfo
{
public:
    FileInfo();
    explicit FileInfo(const QFileInfo& aFileInfo);

    // Takes the last "/"-separated section of aPath as the name.
    void SetPathAndName(const QString& aPath);

    const QString& Path() const { return iPath; }
    const QString& Name() const { return iName; }
    quint64 Size() const { return iSize; }
    KFileType FileType() const { return iType; }
    bool IsDir() const { return iType == EDir; }
    // Every entry reports the same fixed date: listings carry no dates.
    QDateTime DateTime() const;

    void SetPath(const QString& aPath) { iPath = aPath; }
    void SetName(const QString& aName) { iName = aName; }
    void SetSize(quint64 aSize) { iSize = aSize; }
    void SetFileType(KFileType aType) { iType = aType; }
    void SetDateTime(const QDateTime& aDateTime) { iDateTime = aDateTime; }

private:
    QString iPath;
    QString iName;
    QDateTime iDateTime;
    KFileType iType;
    quint64 iSize;
};

// The wire record: name (string), size (unsigned 64-bit), type (signed 32-bit).
Buffer& operator<<(Buffer& aBuffer, const FileInfo& aFileInfo);
// Reads name, size and type; path and date stay as they were.
Buffer& operator>>(Buffer& aBuffer, FileInfo& aFileInfo);

#endif
