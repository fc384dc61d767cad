/*
 * Runs typed appends and reads through one QDataStream over one byte array, at a single shared
 * position. An append therefore writes where the last operation stopped, and a buffer just filled
 * must have its position set back before its content can be read. Stream operations end by
 * clearing the status, and the counts of strings and byte arrays are checked before the stream
 * acts on them. Methods that change the array directly must also seek, because the stream's device
 * keeps its own position.
 */
#include "protocol/buffer.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {
// The count QDataStream writes for a null string or array; no bytes follow it, so it is not a
// length.
const quint32 KNullCount = 0xFFFFFFFF;
}

// The stream works on the address of iData, so iData must stay declared before iStream.
Buffer::Buffer() : iStream(&iData, QIODevice::ReadWrite)
{
    iStream.setByteOrder(QDataStream::BigEndian);
    iStream.setVersion(QDataStream::Qt_4_6);
    iStream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

Buffer::~Buffer() = default;

template <typename T>
void Buffer::Append(const T& aValue)
{
    iStream << aValue;
    ClearStreamStatus();
}

// aEmpty is what a short read returns.
template <typename T>
T Buffer::Read(T aEmpty)
{
    T value = aEmpty;
    iStream >> value;
    ClearStreamStatus();
    return value;
}

void Buffer::ClearStreamStatus()
{
    if (iStream.status() != QDataStream::Ok)
        iStream.resetStatus();
}

qint64 Buffer::Remaining() const
{
    return Size() - ReadWritePosition();
}

bool Buffer::SkipImpossibleCount()
{
    if (Remaining() < 4)
        return false;
    // Peeks at the count without moving the position, so an acceptable one is still there for the
    // stream to read.
    const quint32 count = qFromBigEndian<quint32>(iData.constData() + ReadWritePosition());
    // With 10 bytes remaining, a count of 6 just fits behind its own 4 bytes, while 7 sends the
    // position to the end.
    if (count == KNullCount || count <= quint64(Remaining() - 4))
        return false;
    SetReadWritePosition(Size());
    return true;
}

void Buffer::AppendUInt16(quint16 aValue)
{
    Append(aValue);
}

void Buffer::AppendInt16(qint16 aValue)
{
    Append(aValue);
}

void Buffer::AppendDataType(DataType aValue)
{
    AppendUInt16(static_cast<quint16>(aValue));
}

void Buffer::AppendUInt32(quint32 aValue)
{
    Append(aValue);
}

void Buffer::AppendInt32(qint32 aValue)
{
    Append(aValue);
}

void Buffer::AppendInt(int aValue)
{
    AppendInt32(aValue);
}

void Buffer::AppendUInt64(quint64 aValue)
{
    Append(aValue);
}

void Buffer::AppendBool(bool aValue)
{
    Append(aValue);
}

void Buffer::AppendFloat(float aValue)
{
    // The stream's double precision widens the float to an 8-byte double.
    Append(aValue);
}

void Buffer::AppendString(const QString& aValue)
{
    Append(aValue);
}

void Buffer::AppendByteArray(const QByteArray& aValue)
{
    Append(aValue);
}

void Buffer::AppendBuffer(const Buffer& aBuffer)
{
    // A copy, so a buffer can be appended to itself; an empty buffer is written with
    // count 0 (never as a null array) so it reads back as an empty nested record.
    const QByteArray content = aBuffer.ByteArray();
    // Writes a 32-bit count and then the bytes, so a 3-byte buffer adds 7 bytes.
    iStream.writeBytes(content.constData(), uint(content.size()));
    ClearStreamStatus();
}

void Buffer::AppendRaw(const char* aData, quint64 aLength)
{
    // writeRawData takes an int length, so longer input goes out in several pieces. No count is
    // written, and the reader must know the length by other means.
    const quint64 chunk = std::numeric_limits<int>::max();
    while (aLength > 0) {
        const int now = int(std::min(aLength, chunk));
        iStream.writeRawData(aData, now);
        aData += now;
        aLength -= quint64(now);
    }
    ClearStreamStatus();
}

void Buffer::AppendRaw(const QByteArray& aData)
{
    // Holds a reference to the bytes, so passing this buffer's own array works although writing
    // changes iData.
    const QByteArray copy = aData;
    AppendRaw(copy.constData(), quint64(copy.size()));
}

void Buffer::AppendRaw(const Buffer& aBuffer)
{
    AppendRaw(aBuffer.ByteArray());
}

quint16 Buffer::ReadUInt16()
{
    return Read<quint16>(0);
}

qint16 Buffer::ReadInt16()
{
    return Read<qint16>(0);
}

DataType Buffer::ReadDataType()
{
    return static_cast<DataType>(ReadUInt16());
}

quint32 Buffer::ReadUInt32()
{
    return Read<quint32>(0);
}

qint32 Buffer::ReadInt32()
{
    return Read<qint32>(0);
}

int Buffer::ReadInt()
{
    return ReadInt32();
}

quint64 Buffer::ReadUInt64()
{
    return Read<quint64>(0);
}

bool Buffer::ReadBool()
{
    return Read<bool>(false);
}

float Buffer::ReadFloat()
{
    return Read<float>(0.0f);
}

QString Buffer::ReadString()
{
    if (SkipImpossibleCount())
        return QString();
    if (Remaining() < 4) {
        // Not even a count: an empty string, not a null one.
        SetReadWritePosition(Size());
        return QString(QLatin1String(""));
    }
    return Read<QString>(QString());
}

QByteArray Buffer::ReadByteArray()
{
    if (SkipImpossibleCount())
        return QByteArray();
    if (Remaining() < 4) {
        SetReadWritePosition(Size());
        // Empty but not null, unlike the result for an impossible count.
        return QByteArray("");
    }
    return Read<QByteArray>(QByteArray());
}

QByteArray Buffer::TakeByteArray()
{
    const qint64 position = ReadWritePosition();
    if (Remaining() < 4)
        return ReadByteArray();
    const quint32 count = qFromBigEndian<quint32>(iData.constData() + position);
    // Only an array that ends exactly at the end of the content can be taken. With 10 bytes,
    // position 2 and count 4, the 8 remaining bytes match 4 + 4, and dropping the first 6 leaves
    // the 4 data bytes.
    if (count == KNullCount || count != quint64(Remaining() - 4))
        return ReadByteArray();
    QByteArray data;
    data.swap(iData);
    // iData is empty after the swap, so the old position would lie past its end.
    iStream.device()->seek(0);
    ClearStreamStatus();
    // The array is not shared, so dropping its front only moves its start.
    data.remove(0, position + 4);
    return data;
}

std::unique_ptr<Buffer> Buffer::ReadBuffer()
{
    auto nested = std::make_unique<Buffer>();
    // A missing or impossible count gives an empty nested buffer, never a null pointer.
    nested->SetContent(ReadByteArray());
    return nested;
}

int Buffer::ReadRaw(char*& aData, int aLength)
{
    if (aLength <= 0)
        return 0;
    // The caller's pointer is not advanced; it must have room for aLength bytes. An error result
    // of -1 is reported as 0.
    const int read = iStream.readRawData(aData, aLength);
    ClearStreamStatus();
    return std::max(read, 0);
}

qint64 Buffer::ReadWritePosition() const
{
    return iStream.device()->pos();
}

void Buffer::SetReadWritePosition(qint64 aPosition)
{
    // Past the end the device would pad the content with zeros.
    iStream.device()->seek(std::clamp<qint64>(aPosition, 0, Size()));
    ClearStreamStatus();
}

void Buffer::Reset()
{
    iData.clear();
    iStream.device()->seek(0);
    ClearStreamStatus();
}

void Buffer::SetContent(const QByteArray& aContent)
{
    iData = aContent;
    iStream.device()->seek(0);
    ClearStreamStatus();
}

void Buffer::RemoveFromBeginning(qint64 aCount)
{
    aCount = std::clamp<qint64>(aCount, 0, Size());
    // Keeps the position on the same byte: removing 4 moves position 10 to 6, and position 3 to 0
    // because its byte is gone.
    const qint64 position = std::max<qint64>(ReadWritePosition() - aCount, 0);
    iData.remove(0, aCount);
    iStream.device()->seek(position);
    ClearStreamStatus();
}
