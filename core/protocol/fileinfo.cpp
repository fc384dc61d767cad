/*
 * Describes one directory entry and defines its record in a Buffer, where the two stream operators
 * must keep the same field order.
 */
#include "protocol/fileinfo.h"

#include "protocol/buffer.h"

#include <QFileInfo>

FileInfo::FileInfo() : iType(EFile), iSize(0) {}

FileInfo::FileInfo(const QFileInfo& aFileInfo)
    : iType(aFileInfo.isDir() ? EDir : EFile), iSize(quint64(aFileInfo.size()))
{
    SetPathAndName(aFileInfo.fileName());
}

void FileInfo::SetPathAndName(const QString& aPath)
{
    // "docs/a.txt" gives "a.txt", while "docs/" gives an empty name; iPath is not touched.
    iName = aPath.section(QLatin1Char('/'), -1);
}

QDateTime FileInfo::DateTime() const
{
    return QDateTime(QDate(1980, 1, 1), QTime(1, 1, 1, 1));
}

Buffer& operator<<(Buffer& aBuffer, const FileInfo& aFileInfo)
{
    aBuffer.AppendString(aFileInfo.Name());
    aBuffer.AppendUInt64(aFileInfo.Size());
    aBuffer.AppendInt32(aFileInfo.FileType());
    return aBuffer;
}

Buffer& operator>>(Buffer& aBuffer, FileInfo& aFileInfo)
{
    aFileInfo.SetName(aBuffer.ReadString());
    aFileInfo.SetSize(aBuffer.ReadUInt64());
    // An unknown value is kept as it is, and IsDir() is false for it.
    aFileInfo.SetFileType(static_cast<KFileType>(aBuffer.ReadInt32()));
    return aBuffer;
}
