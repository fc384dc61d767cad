#ifndef CORVANTELIX_PROTOCOL_BUFFER_H
#define CORVANTELIX_PROTOCOL_BUFFER_H

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QtGlobal>

#include <memory>

// A 16-bit value that a Buffer can carry; no values are defined.
enum DataType : quint16
{
};

// Growable byte array with typed appends and reads in the Qt 4.6 data-stream encoding
// (big-endian, doubles for floating values) and a single position used for both reading
// and writing.
//
// Reads never fail: a read past the end yields 0, false, 0.0, or an empty/null string or
// byte array, consumes what was left, and never disturbs later reads or appends.
class Buffer
{
public:
    Buffer();
    virtual ~Buffer();

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void AppendUInt16(quint16 aValue);
    void AppendInt16(qint16 aValue);
    void AppendDataType(DataType aValue);
    void AppendUInt32(quint32 aValue);
    void AppendInt32(qint32 aValue);
    void AppendInt(int aValue);
    void AppendUInt64(quint64 aValue);
    void AppendBool(bool aValue);
    void AppendFloat(float aValue);
    void AppendString(const QString& aValue);
    void AppendByteArray(const QByteArray& aValue);
    void AppendBuffer(const Buffer& aBuffer);
    void AppendRaw(const char* aData, quint64 aLength);
    void AppendRaw(const QByteArray& aData);
    void AppendRaw(const Buffer& aBuffer);

    quint16 ReadUInt16();
    qint16 ReadInt16();
    DataType ReadDataType();
    quint32 ReadUInt32();
    qint32 ReadInt32();
    int ReadInt();
    quint64 ReadUInt64();
    bool ReadBool();
    float ReadFloat();
    QString ReadString();
    QByteArray ReadByteArray();
    // Reads the next counted byte array as ReadByteArray does. When that array
    // runs to the end of the content, its bytes are handed over without a copy
    // and the buffer is left empty; meant for a body's last field.
    QByteArray TakeByteArray();
    // A new buffer holding the next counted byte array, positioned at 0.
    std::unique_ptr<Buffer> ReadBuffer();
    // Copies up to aLength bytes into aData; returns how many were copied.
    int ReadRaw(char*& aData, int aLength);

    const QByteArray& ByteArray() const { return iData; }
    qint64 Size() const { return iData.size(); }
    qint64 ReadWritePosition() const;
    void SetReadWritePosition(qint64 aPosition);
    virtual void Reset();
    // Replaces the whole content with aContent, shared rather than copied,
    // and puts the position at 0.
    void SetContent(const QByteArray& aContent);
    void RemoveFromBeginning(qint64 aCount);

private:
    qint64 Remaining() const;
    // A short read leaves the stream failed, and a failed stream drops every later write;
    // each typed operation ends here so one bad read cannot affect the next operation.
    void ClearStreamStatus();
    // For a counted string or byte array whose count announces more bytes than remain:
    // consumes the rest and returns true, so no allocation follows an impossible count.
    bool SkipImpossibleCount();
    // The typed appends and reads: one stream operation, then ClearStreamStatus.
    template <typename T>
    void Append(const T& aValue);
    template <typename T>
    T Read(T aEmpty);

    QByteArray iData;
    QDataStream iStream;
};

#endif
