/*
 * Drives Buffer and Message through their public calls and checks the resulting bytes, the size
 * and the one position shared by reading and appending. Most cases are table rows: a row carries a
 * lambda for the call and the bytes or value it must give, and one test body runs it on a fresh
 * Buffer. The rows fix a wire format of big-endian numbers and of strings, byte arrays and nested
 * buffers led by a 32-bit byte count, with ffffffff standing for null. The rest covers short
 * input, overwriting in the middle, shared storage and Message type codes. Since appending leaves
 * the position at the end, a test that reads back moves it first.
 */
#include "protocol/buffer.h"
#include "protocol/message.h"

#include <QTest>

#include <functional>

using Writer = std::function<void(Buffer&)>;
using Reader = std::function<QVariant(Buffer&)>;
// QTest::addColumn and QFETCH pass cells through the meta-type system, so these function types
// must be declared to it. The macro has to stand at global scope, which is why the one for
// Nullness follows the closing of the unnamed namespace.
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Reader)

namespace {
// Takes two digits per byte, so "0102" gives the bytes 01 and 02.
QByteArray Hex(const char* aHex)
{
    return QByteArray::fromHex(aHex);
}

// Null-ness of a read string or byte array; 'n/a' for other values.
enum Nullness
{
    ENotApplicable,
    ENull,
    ENotNull
};

// Qt compares a null and an empty QString or QByteArray as equal, so comparing values alone would
// let one pass for the other. This looks at the type held by the variant and asks that type
// whether it is null.
Nullness NullnessOf(const QVariant& aValue)
{
    if (aValue.metaType() == QMetaType::fromType<QString>())
        return aValue.toString().isNull() ? ENull : ENotNull;
    if (aValue.metaType() == QMetaType::fromType<QByteArray>())
        return aValue.toByteArray().isNull() ? ENull : ENotNull;
    // Numbers and booleans end here, so their rows must give ENotApplicable as the expected
    // nullness.
    return ENotApplicable;
}
} // namespace
Q_DECLARE_METATYPE(Nullness)

class TestBuffer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: the slot ending in _data fills the rows, then
    // the slot without that ending runs once per row. Renaming one without the other breaks the
    // pair.
    void appendWritesBytes_data();
    void appendWritesBytes();
    void readDecodesBytes_data();
    void readDecodesBytes();
    void failedReadLeavesBufferUsable_data();
    void failedReadLeavesBufferUsable();
    void appendInsideContentOverwrites();
    void takeByteArrayReadsAsReadByteArray_data();
    void takeByteArrayReadsAsReadByteArray();
    void setContentSharesUntilWritten();
    void nestedBufferReadsBack_data();
    void nestedBufferReadsBack();
    void readRawCopiesWhatIsLeft();
    void removeFromBeginningKeepsPositionOnSameByte();
    void resetEmptiesContent();
    void messageTypeReadAndPeek_data();
    void messageTypeReadAndPeek();
};

// Each row pairs one append call, or a short series of them, with the complete content it must
// leave in a buffer that starts empty.
void TestBuffer::appendWritesBytes_data()
{
    QTest::addColumn<Writer>("append");
    QTest::addColumn<QByteArray>("bytes");

    // 258 is 1 * 256 + 2, so the high byte 01 comes first.
    QTest::newRow("uint16 258") << Writer([](Buffer& b) { b.AppendUInt16(258); }) << Hex("0102");
    // Negative numbers are written in two's complement: 65536 - 2 = 65534 = fffe.
    QTest::newRow("int16 -2") << Writer([](Buffer& b) { b.AppendInt16(-2); }) << Hex("fffe");
    QTest::newRow("datatype 0x1234")
        << Writer([](Buffer& b) { b.AppendDataType(static_cast<DataType>(0x1234)); })
        << Hex("1234");
    QTest::newRow("uint32 max") << Writer([](Buffer& b) { b.AppendUInt32(0xFFFFFFFE); })
                                << Hex("fffffffe");
    QTest::newRow("int32 -2") << Writer([](Buffer& b) { b.AppendInt32(-2); }) << Hex("fffffffe");
    QTest::newRow("int 65536") << Writer([](Buffer& b) { b.AppendInt(65536); }) << Hex("00010000");
    QTest::newRow("uint64 1") << Writer([](Buffer& b) { b.AppendUInt64(1); })
                              << Hex("0000000000000001");
    QTest::newRow("uint64 high") << Writer([](Buffer& b) { b.AppendUInt64(0x0102030405060708ULL); })
                                 << Hex("0102030405060708");
    QTest::newRow("bool true") << Writer([](Buffer& b) { b.AppendBool(true); }) << Hex("01");
    QTest::newRow("bool false") << Writer([](Buffer& b) { b.AppendBool(false); }) << Hex("00");
    // A float takes eight bytes because it is widened to a double. For 1.5 the exponent field is
    // 3ff and the fraction .5 sets the top fraction bit, giving 3ff8.
    QTest::newRow("float 1.5 as double")
        << Writer([](Buffer& b) { b.AppendFloat(1.5f); }) << Hex("3ff8000000000000");
    // The sign bit together with exponent field 400 gives c00. Both sample values are exact in
    // binary, so no rounding affects the expected bytes.
    QTest::newRow("float -2 as double")
        << Writer([](Buffer& b) { b.AppendFloat(-2.0f); }) << Hex("c000000000000000");
    // Empty and null must stay distinct on the wire: empty has count 0, null has count ffffffff,
    // and neither is followed by data.
    QTest::newRow("string empty") << Writer([](Buffer& b) { b.AppendString(QString("")); })
                                  << Hex("00000000");
    QTest::newRow("string null") << Writer([](Buffer& b) { b.AppendString(QString()); })
                                 << Hex("ffffffff");
    // The count is in bytes, not characters: three UTF-16 units of two bytes each make 6.
    QTest::newRow("string abc") << Writer([](Buffer& b) { b.AppendString(QStringLiteral("abc")); })
                                << Hex("00000006006100620063");
    // The second character lies outside the 16-bit range and becomes the surrogate pair d83d de00.
    // With 00e9 that is three units, hence count 6 for two visible characters.
    QTest::newRow("string non-latin as UTF-16BE")
        << Writer([](Buffer& b) { b.AppendString(QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")); })
        << Hex("0000000600e9d83dde00");
    QTest::newRow("bytearray null")
        << Writer([](Buffer& b) { b.AppendByteArray(QByteArray()); }) << Hex("ffffffff");
    QTest::newRow("bytearray empty")
        << Writer([](Buffer& b) { b.AppendByteArray(QByteArray("")); }) << Hex("00000000");
    QTest::newRow("bytearray data")
        << Writer([](Buffer& b) { b.AppendByteArray(Hex("00ff10")); }) << Hex("0000000300ff10");
    // The nested position is put at 1, between its two bytes, yet both bytes are written.
    // Appending a buffer must take all its content, not just what lies after its position.
    QTest::newRow("nested buffer is a counted byte array of its whole content")
        << Writer([](Buffer& b) {
               Buffer nested;
               nested.AppendUInt16(7);
               nested.SetReadWritePosition(1);
               b.AppendBuffer(nested);
           })
        << Hex("000000020007");
    // An empty buffer is written as an empty byte array, not as a null one with count ffffffff.
    QTest::newRow("empty nested buffer has count 0") << Writer([](Buffer& b) {
        Buffer nested;
        b.AppendBuffer(nested);
    }) << Hex("00000000");
    // Source and target are the same object, so count and data must reflect the content before the
    // append: count 2, then abcd again. Using the size while the buffer grows would give a wrong
    // count.
    QTest::newRow("buffer appended to itself") << Writer([](Buffer& b) {
        b.AppendUInt16(0xabcd);
        b.AppendBuffer(b);
    }) << Hex("abcd00000002abcd");
    // The given length decides, not the end of the literal: 2 of its 3 characters are written,
    // without a count.
    QTest::newRow("raw pointer and length")
        << Writer([](Buffer& b) { b.AppendRaw("xyz", 2); }) << QByteArray("xy");
    QTest::newRow("raw byte array")
        << Writer([](Buffer& b) { b.AppendRaw(Hex("0001")); }) << Hex("0001");
    // Unlike AppendBuffer, this form writes the other buffer's content with no count in front.
    QTest::newRow("raw buffer content") << Writer([](Buffer& b) {
        Buffer other;
        other.AppendUInt32(5);
        b.AppendRaw(other);
    }) << Hex("00000005");
}

void TestBuffer::appendWritesBytes()
{
    QFETCH(Writer, append);
    QFETCH(QByteArray, bytes);

    Buffer buffer;
    append(buffer);
    // Comparing hex text keeps a failure readable, as binary content would print badly.
    QCOMPARE(buffer.ByteArray().toHex(), bytes.toHex());
    QCOMPARE(buffer.Size(), qint64(bytes.size()));
    // Appending moves the shared position along, so on a fresh buffer it must end up equal to the
    // size.
    QCOMPARE(buffer.ReadWritePosition(), buffer.Size());
}

// Besides value and nullness, each row fixes where the position stops. That tells a read that
// consumed only its count from one that ran to the end of the content.
void TestBuffer::readDecodesBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Reader>("read");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<Nullness>("nullness");
    QTest::addColumn<qint64>("position");

    // The readers wrap their results in a QVariant so that one column can hold them all.
    const Reader u16 = [](Buffer& b) { return QVariant(b.ReadUInt16()); };
    const Reader i16 = [](Buffer& b) { return QVariant(b.ReadInt16()); };
    const Reader u32 = [](Buffer& b) { return QVariant(b.ReadUInt32()); };
    const Reader i32 = [](Buffer& b) { return QVariant(b.ReadInt32()); };
    const Reader u64 = [](Buffer& b) { return QVariant(b.ReadUInt64()); };
    // The enum is cast to quint16 so that it compares with a plain number in the expected column.
    const Reader dt = [](Buffer& b) { return QVariant(quint16(b.ReadDataType())); };
    const Reader boolean = [](Buffer& b) { return QVariant(b.ReadBool()); };
    const Reader real = [](Buffer& b) { return QVariant(b.ReadFloat()); };
    const Reader str = [](Buffer& b) { return QVariant(b.ReadString()); };
    const Reader bytes = [](Buffer& b) { return QVariant(b.ReadByteArray()); };

    QTest::newRow("uint16 258") << Hex("0102") << u16 << QVariant(quint16(258)) << ENotApplicable
                                << qint64(2);
    QTest::newRow("int16 -2") << Hex("fffe") << i16 << QVariant(qint16(-2)) << ENotApplicable
                              << qint64(2);
    QTest::newRow("datatype") << Hex("1234") << dt << QVariant(quint16(0x1234)) << ENotApplicable
                              << qint64(2);
    QTest::newRow("uint32") << Hex("fffffffe") << u32 << QVariant(quint32(0xFFFFFFFE))
                            << ENotApplicable << qint64(4);
    QTest::newRow("int32 -2") << Hex("fffffffe") << i32 << QVariant(qint32(-2)) << ENotApplicable
                              << qint64(4);
    QTest::newRow("uint64") << Hex("0102030405060708") << u64
                            << QVariant(quint64(0x0102030405060708ULL)) << ENotApplicable
                            << qint64(8);
    QTest::newRow("bool 01 is true")
        << Hex("01") << boolean << QVariant(true) << ENotApplicable << qint64(1);
    // Any nonzero byte counts as true when read, although AppendBool writes 01.
    QTest::newRow("bool 7f is true")
        << Hex("7f") << boolean << QVariant(true) << ENotApplicable << qint64(1);
    QTest::newRow("bool 00 is false")
        << Hex("00") << boolean << QVariant(false) << ENotApplicable << qint64(1);
    QTest::newRow("float from double 1.5")
        << Hex("3ff8000000000000") << real << QVariant(1.5f) << ENotApplicable << qint64(8);
    // Four count bytes and six data bytes put the position at 10.
    QTest::newRow("string abc") << Hex("00000006006100620063") << str
                                << QVariant(QStringLiteral("abc")) << ENotNull << qint64(10);
    QTest::newRow("string empty is not null")
        << Hex("00000000") << str << QVariant(QString("")) << ENotNull << qint64(4);
    // The null mark is consumed as a count with no data after it, so the position stops at 4.
    QTest::newRow("string null") << Hex("ffffffff") << str << QVariant(QString()) << ENull
                                 << qint64(4);
    QTest::newRow("bytearray data")
        << Hex("0000000300ff10") << bytes << QVariant(Hex("00ff10")) << ENotNull << qint64(7);
    QTest::newRow("bytearray empty is not null")
        << Hex("00000000") << bytes << QVariant(QByteArray("")) << ENotNull << qint64(4);
    QTest::newRow("bytearray null")
        << Hex("ffffffff") << bytes << QVariant(QByteArray()) << ENull << qint64(4);

    // Reads past the end: zero values, and the position ends at the end of the content.
    QTest::newRow("uint16 with one byte left")
        << Hex("01") << u16 << QVariant(quint16(0)) << ENotApplicable << qint64(1);
    // A number that doesn't fit is not assembled from the bytes present: the result is 0, and the
    // three leftover bytes are consumed.
    QTest::newRow("uint64 with three bytes left")
        << Hex("010203") << u64 << QVariant(quint64(0)) << ENotApplicable << qint64(3);
    QTest::newRow("int32 on empty")
        << QByteArray() << i32 << QVariant(qint32(0)) << ENotApplicable << qint64(0);
    QTest::newRow("bool on empty")
        << QByteArray() << boolean << QVariant(false) << ENotApplicable << qint64(0);
    QTest::newRow("float with four bytes left")
        << Hex("3ff80000") << real << QVariant(0.0f) << ENotApplicable << qint64(4);
    // A count that is itself cut short gives an empty string, as a count of 0 would, and not a
    // null one. The next rows show that a complete count with too little data gives null instead.
    QTest::newRow("string without a whole count is empty")
        << Hex("0000") << str << QVariant(QString("")) << ENotNull << qint64(2);
    QTest::newRow("string on empty is empty")
        << QByteArray() << str << QVariant(QString("")) << ENotNull << qint64(0);
    // The count asks for 8 bytes and 2 are left. The result is null and the position goes to 6,
    // the end, where a genuine null mark would have left it at 4.
    QTest::newRow("string count past the end is null")
        << Hex("000000080061") << str << QVariant(QString()) << ENull << qint64(6);
    // The count has to be checked against the two bytes left before it is used as a size,
    // otherwise 7ffffffe would ask for about 2 GB.
    QTest::newRow("string huge count is null")
        << Hex("7ffffffe0061") << str << QVariant(QString()) << ENull << qint64(6);
    QTest::newRow("bytearray without a whole count is empty")
        << Hex("000000") << bytes << QVariant(QByteArray("")) << ENotNull << qint64(3);
    QTest::newRow("bytearray count past the end is null")
        << Hex("00000005aabb") << bytes << QVariant(QByteArray()) << ENull << qint64(6);
    // fffffffe is one below the null mark, so it is an ordinary count that is far too large. It
    // must not turn negative or wrap in the range check.
    QTest::newRow("bytearray huge count is null")
        << Hex("fffffffeaabb") << bytes << QVariant(QByteArray()) << ENull << qint64(6);
}

void TestBuffer::readDecodesBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Reader, read);
    QFETCH(QVariant, expected);
    QFETCH(Nullness, nullness);
    QFETCH(qint64, position);

    Buffer buffer;
    buffer.AppendRaw(bytes);
    // AppendRaw left the position at the end, so without this step every row would read past the
    // content.
    buffer.SetReadWritePosition(0);
    const QVariant value = read(buffer);
    QCOMPARE(value, expected);
    // Needed beside the value check, which treats null and empty as equal.
    QCOMPARE(NullnessOf(value), nullness);
    QCOMPARE(buffer.ReadWritePosition(), position);
}

void TestBuffer::failedReadLeavesBufferUsable_data()
{
    QTest::addColumn<Reader>("failingRead");

    QTest::newRow("short integer") << Reader([](Buffer& b) { return QVariant(b.ReadUInt64()); });
    QTest::newRow("short string") << Reader([](Buffer& b) { return QVariant(b.ReadString()); });
    QTest::newRow("short byte array")
        << Reader([](Buffer& b) { return QVariant(b.ReadByteArray()); });
    QTest::newRow("short float") << Reader([](Buffer& b) { return QVariant(b.ReadFloat()); });
    // The result is dereferenced at once, so ReadBuffer must return an object even when the read
    // fails.
    QTest::newRow("short nested buffer")
        << Reader([](Buffer& b) { return QVariant(b.ReadBuffer()->Size()); });
}

void TestBuffer::failedReadLeavesBufferUsable()
{
    QFETCH(Reader, failingRead);

    // Two bytes are too few for a 32-bit count as well as for an eight-byte number, so each row's
    // read fails on the same content and must stop at position 2.
    Buffer buffer;
    buffer.AppendUInt16(0x0001);
    buffer.SetReadWritePosition(0);
    failingRead(buffer);
    QCOMPARE(buffer.ReadWritePosition(), qint64(2));

    // A second failing read, then appends and reads work as on a fresh buffer.
    QCOMPARE(buffer.ReadUInt32(), quint32(0));
    // After the failed reads the position equals the size, so these appends extend the content and
    // leave the first two bytes as they were.
    buffer.AppendUInt32(0xdeadbeef);
    buffer.AppendString(QStringLiteral("ok"));
    QCOMPARE(buffer.ByteArray().toHex(), Hex("0001deadbeef00000004006f006b").toHex());
    // Skips the initial 0001 to read back just what was appended after the failures.
    buffer.SetReadWritePosition(2);
    QCOMPARE(buffer.ReadUInt32(), quint32(0xdeadbeef));
    QCOMPARE(buffer.ReadString(), QStringLiteral("ok"));
}

void TestBuffer::appendInsideContentOverwrites()
{
    Buffer buffer;
    buffer.AppendRaw(Hex("0102030405"));
    // Position 3 has two bytes after it. The four-byte append replaces 04 and 05, then grows the
    // content from 5 bytes to 7.
    buffer.SetReadWritePosition(3);
    buffer.AppendUInt32(0xaabbccdd);
    QCOMPARE(buffer.ByteArray().toHex(), Hex("010203aabbccdd").toHex());
    QCOMPARE(buffer.ReadWritePosition(), qint64(7));

    // This append lies wholly inside the content: 02 and 03 become ee and ff, the size stays 7,
    // and the position stops at 3 rather than jumping to the end.
    buffer.SetReadWritePosition(1);
    buffer.AppendUInt16(0xeeff);
    QCOMPARE(buffer.ByteArray().toHex(), Hex("01eeffaabbccdd").toHex());
    QCOMPARE(buffer.ReadWritePosition(), qint64(3));
}

// The emptied column tells the two outcomes apart: a buffer whose content is given away, and one
// that keeps it and merely moves its position.
void TestBuffer::takeByteArrayReadsAsReadByteArray_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<bool>("emptied");

    // Starting at 2 skips the type. The count of 3 then reaches exactly to the end, so nothing
    // remains to be read and the buffer is emptied.
    QTest::newRow("last field after a type") << Hex("000500000003aabbcc") << qint64(2) << true;
    QTest::newRow("empty last field") << Hex("00000000") << qint64(0) << true;
    // One byte, aa, belongs to the field and 01 follows it, so the content must stay for later
    // reads.
    QTest::newRow("field with more after it") << Hex("00000001aa01") << qint64(0) << false;
    // A null field also ends at the end of the content, but here the buffer is not emptied, unlike
    // with an empty last field.
    QTest::newRow("null") << Hex("ffffffff") << qint64(0) << false;
    QTest::newRow("count past the end") << Hex("00000005aabb") << qint64(0) << false;
    QTest::newRow("no whole count") << Hex("000000") << qint64(0) << false;
}

// ReadByteArray on a second buffer with the same bytes serves as the reference, so TakeByteArray
// has to match it in value and nullness, and also in position unless the buffer was emptied.
void TestBuffer::takeByteArrayReadsAsReadByteArray()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, start);
    QFETCH(bool, emptied);

    Buffer reading;
    reading.AppendRaw(bytes);
    reading.SetReadWritePosition(start);
    const QByteArray expected = reading.ReadByteArray();

    Buffer taking;
    taking.AppendRaw(bytes);
    taking.SetReadWritePosition(start);
    const QByteArray taken = taking.TakeByteArray();
    QCOMPARE(taken, expected);
    QCOMPARE(taken.isNull(), expected.isNull());
    if (emptied) {
        QCOMPARE(taking.Size(), qint64(0));
        QCOMPARE(taking.ReadWritePosition(), qint64(0));
    } else {
        QCOMPARE(taking.ByteArray(), bytes);
        QCOMPARE(taking.ReadWritePosition(), reading.ReadWritePosition());
    }
    // The buffer stays usable and the taken bytes stay as they were.
    taking.AppendUInt16(0x0102);
    // If the taken array still shared storage with the buffer and the append wrote without
    // detaching, this value would change.
    QCOMPARE(taken, expected);
    // The appended number is the last two bytes in every case. After an emptied buffer that is
    // position 0; in the row with more after the field, the append at 5 overwrites 01 and the size
    // becomes 7, so again 5.
    taking.SetReadWritePosition(taking.Size() - 2);
    QCOMPARE(taking.ReadUInt16(), quint16(0x0102));
}

void TestBuffer::setContentSharesUntilWritten()
{
    const QByteArray content = Hex("0102030405");
    Buffer buffer;
    buffer.AppendUInt32(7);
    // Replaces the earlier four bytes and moves the position from 4 back to 0, so reading can
    // start without a separate call.
    buffer.SetContent(content);
    QCOMPARE(buffer.ReadWritePosition(), qint64(0));
    // Equal pointers, not just equal bytes, show that the content was taken over without a copy.
    QCOMPARE(buffer.ByteArray().constData(), content.constData());
    QCOMPARE(buffer.ReadUInt16(), quint16(0x0102));
    // The position is 2 after the read, so this overwrites 03 and 04. The buffer must detach
    // first, or the caller's array would change too.
    buffer.AppendUInt16(0xFFFF);
    QCOMPARE(buffer.ByteArray(), Hex("0102ffff05"));
    QCOMPARE(content, Hex("0102030405"));
}

void TestBuffer::nestedBufferReadsBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("nested");
    QTest::addColumn<qint64>("position");

    QTest::newRow("record of three bytes") << Hex("00000003aabbccdd") << Hex("aabbcc") << qint64(7);
    // Zero, null and too large counts all give an empty nested buffer, so the caller can't tell
    // them apart from the result. Only the position differs: 4 after a count of 0 or null, and the
    // end of the content after a count that is too large.
    QTest::newRow("count 0 is empty") << Hex("00000000aa") << QByteArray() << qint64(4);
    QTest::newRow("null is empty") << Hex("ffffffff") << QByteArray() << qint64(4);
    QTest::newRow("count past the end is empty") << Hex("00000009aa") << QByteArray() << qint64(5);
}

void TestBuffer::nestedBufferReadsBack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, nested);
    QFETCH(qint64, position);

    Buffer buffer;
    buffer.AppendRaw(bytes);
    buffer.SetReadWritePosition(0);
    const std::unique_ptr<Buffer> record = buffer.ReadBuffer();
    // The pointer must be set in every row, including those where no nested content could be read.
    QVERIFY(record);
    QCOMPARE(record->ByteArray().toHex(), nested.toHex());
    QCOMPARE(record->Size(), qint64(nested.size()));
    // The nested buffer starts at 0, ready for reading, whereas one filled by appending stands at
    // its end.
    QCOMPARE(record->ReadWritePosition(), qint64(0));
    QCOMPARE(buffer.ReadWritePosition(), position);
}

void TestBuffer::readRawCopiesWhatIsLeft()
{
    Buffer buffer;
    buffer.AppendRaw(Hex("0102030405"));
    buffer.SetReadWritePosition(1);

    char storage[8] = {};
    char* destination = storage;
    // Each call copies to the start of the destination; the pointer is not moved on. The return
    // value is the number of bytes copied, which the caller needs because a request may be met in
    // part.
    QCOMPARE(buffer.ReadRaw(destination, 2), 2);
    QCOMPARE(QByteArray(storage, 2).toHex(), Hex("0203").toHex());
    // Eight bytes are requested and two are left, so two are copied. The next call finds none and
    // returns 0 with the position still at 5.
    QCOMPARE(buffer.ReadRaw(destination, 8), 2);
    QCOMPARE(QByteArray(storage, 2).toHex(), Hex("0405").toHex());
    QCOMPARE(buffer.ReadRaw(destination, 8), 0);
    QCOMPARE(buffer.ReadWritePosition(), qint64(5));
    buffer.AppendUInt16(6);
    QCOMPARE(buffer.Size(), qint64(7));
}

void TestBuffer::removeFromBeginningKeepsPositionOnSameByte()
{
    Buffer buffer;
    buffer.AppendRaw(Hex("0102030405"));
    // The position moves down with the bytes: 5 - 2 = 3, still the end, so the next append
    // continues there and leaves no gap.
    buffer.RemoveFromBeginning(2);
    QCOMPARE(buffer.Size(), qint64(3));
    QCOMPARE(buffer.ReadWritePosition(), qint64(3));
    QCOMPARE(buffer.ByteArray().toHex(), Hex("030405").toHex());

    buffer.AppendUInt16(0x0607);
    QCOMPARE(buffer.ByteArray().toHex(), Hex("0304050607").toHex());

    // Position 3 is on byte 06. Removing one byte in front shifts both to index 2, so the read
    // still gives 0607.
    buffer.SetReadWritePosition(3);
    buffer.RemoveFromBeginning(1);
    QCOMPARE(buffer.ReadUInt16(), quint16(0x0607));

    // The read left the position at the end. Removing everything must bring it to 0 along with the
    // size.
    buffer.RemoveFromBeginning(buffer.Size());
    QCOMPARE(buffer.Size(), qint64(0));
    QCOMPARE(buffer.ReadWritePosition(), qint64(0));
}

void TestBuffer::resetEmptiesContent()
{
    Message message;
    message.AppendRaw(Hex("010203"));
    message.SetReadWritePosition(1);
    // Reset is called through the base type, so a Message held as a Buffer has to be emptied in
    // the same way.
    Buffer& asBuffer = message;
    asBuffer.Reset();
    QCOMPARE(message.Size(), qint64(0));
    QCOMPARE(message.ReadWritePosition(), qint64(0));
    // The type lands at the start as the only content, which shows that neither old bytes nor the
    // old position remain.
    message.AppendMessageType(ELoginResponseMessage);
    QCOMPARE(message.ByteArray().toHex(), Hex("000d").toHex());
}

void TestBuffer::messageTypeReadAndPeek_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint16>("type");
    QTest::addColumn<qint64>("positionAfterRead");

    QTest::newRow("empty message reads 0") << QByteArray() << quint16(0) << qint64(0);
    // A single byte is too short for a type: the result is 0, and reading still consumes the byte.
    QTest::newRow("one byte reads 0") << Hex("0c") << quint16(0) << qint64(1);
    QTest::newRow("login request")
        << Hex("000c00000000") << quint16(ELoginRequestMessage) << qint64(2);
    // A code need not be a known enumerator; it comes back unchanged instead of being mapped to 0.
    QTest::newRow("unknown code kept") << Hex("1234") << quint16(0x1234) << qint64(2);
}

void TestBuffer::messageTypeReadAndPeek()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint16, type);
    QFETCH(qint64, positionAfterRead);

    Message message;
    message.AppendRaw(bytes);
    message.SetReadWritePosition(0);
    // Peeking comes first because reading moves the position. It must give the same type as the
    // read and leave the position at 0, even when the content is too short.
    QCOMPARE(quint16(message.PeekMessageType()), type);
    QCOMPARE(message.ReadWritePosition(), qint64(0));
    QCOMPARE(quint16(message.ReadMessageType()), type);
    QCOMPARE(message.ReadWritePosition(), positionAfterRead);
}

// Runs without an application object, as no test here needs an event loop. The moc include must
// follow the class because Q_OBJECT is used in a source file.
QTEST_APPLESS_MAIN(TestBuffer)
#include "tst_buffer.moc"
