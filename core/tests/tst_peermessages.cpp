/*
 * Pins down the bytes of peer message bodies and how the message classes treat bodies that are cut
 * short, odd or too large for a frame. The tables pair each body with an Encoder or Decoder,
 * functions that hide the message class, so that one test body serves them all. A received body
 * passes through MessageOf, then ReadMessageType, and only then the class's constructor, which
 * expects the type to have been read. What a constructor understood is mostly checked by writing
 * the object out again. Other tests cover request ownership, FileInfo records and the printed
 * debug lines.
 */
#include "protocol/messages.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <memory>

namespace {
// What a message object produced: its kind (iType) and its body.
struct Encoded
{
    int kind;
    QByteArray body;
};

using Encoder = std::function<Encoded()>;
using Decoder = std::function<Encoded(Message&)>;

template <class T> Encoded EncodedOf(const T& aObject)
{
    // ToMessage returns a new message that belongs to the caller.
    const std::unique_ptr<Message> message(aObject.ToMessage());
    return Encoded{int(aObject.iType), message->ByteArray()};
}

template <class T, class... Args> Encoder Encode(Args... aArgs)
{
    // The arguments are copied into the lambda, so the object is built when the test calls it and
    // not while the table is filled.
    return [=]() { return EncodedOf(T(aArgs...)); };
}

// Builds the class from a body whose type has been consumed, then writes it again.
template <class T> Decoder Decode()
{
    // The object is built from the message's current position, so the caller must have read the
    // type beforehand.
    return [](Message& aMessage) { return EncodedOf(T(aMessage)); };
}

QByteArray Hex(const char* aHex)
{
    // The spaces only group the fields for reading: "000A 0001" gives the four bytes 00 0A 00 01.
    return QByteArray::fromHex(QByteArray(aHex).replace(' ', ""));
}

FileInfo Entry(const QString& aName, quint64 aSize, KFileType aType)
{
    // The path is left unset, as the listing record does not carry it.
    FileInfo file;
    file.SetName(aName);
    file.SetSize(aSize);
    file.SetFileType(aType);
    return file;
}

std::unique_ptr<Message> MessageOf(const QByteArray& aBody)
{
    auto message = std::make_unique<Message>();
    message->AppendRaw(aBody);
    // Reading has to start at the first byte, where the message type stands.
    message->SetReadWritePosition(0);
    return message;
}

// Global because a Qt message handler is a plain function and has no object to store its lines in.
QStringList gDebugLines;

void CaptureDebug(QtMsgType aType, const QMessageLogContext&, const QString& aText)
{
    // Other kinds of message are dropped while this handler is installed; none is passed on to the
    // previous one.
    if (aType == QtDebugMsg)
        gDebugLines.append(aText);
}

// Collects the debug lines written while it lives.
class DebugCapture
{
public:
    // The handler goes in first and the list is cleared after it, so each capture starts empty.
    // All captures share that one list, so two must not be alive at once.
    DebugCapture() : iPrevious(qInstallMessageHandler(CaptureDebug)) { gDebugLines.clear(); }
    ~DebugCapture() { qInstallMessageHandler(iPrevious); }
    QStringList Lines() const { return gDebugLines; }

private:
    QtMessageHandler iPrevious;
};

// Counts its destructions, to show who deletes a request.
class CountingRequest : public Request
{
public:
    // Keeps a reference, so the counter has to outlive the request.
    explicit CountingRequest(int& aDeleted) : Request(EDirRequest), iDeleted(aDeleted) {}
    ~CountingRequest() override { ++iDeleted; }
    void Print() const override {}
    Message* ToMessage() const override { return new Message; }

private:
    int& iDeleted;
};
} // namespace

// QtTest stores table values as QVariant, which needs the two function types to be known to the
// meta-type system.
Q_DECLARE_METATYPE(Encoder)
Q_DECLARE_METATYPE(Decoder)

class TestPeerMessages : public QObject
{
    Q_OBJECT

private slots:
    void bodyLayout_data();
    void bodyLayout();
    void shortOrOddBody_data();
    void shortOrOddBody();
    void receivedDirListingFields();
    void dirResponseFitsOneFrame_data();
    void dirResponseFitsOneFrame();
    void checksumListFitsOneFrame();
    void filePartBodySize_data();
    void filePartBodySize();
    void dirResponseFromLocalEntries();
    void responseOwnsItsRequest();
    void fileInfoRecordAndDate();
    void loginPrintMasksPassword();
    void dirResponsePrintListsEntries();
};

void TestPeerMessages::bodyLayout_data()
{
    QTest::addColumn<Encoder>("encode");
    QTest::addColumn<Decoder>("decode");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");

    const QList<FileInfo> folderA{Entry("a", 0, EDir)};
    // 258 is 0x0102, whose two low bytes differ, so a wrong byte order would show. 4096 is 0x1000.
    const QList<FileInfo> twoEntries{Entry("f", 258, EFile), Entry("d", 4096, EDir)};

    QTest::newRow("version request 1.1")
        << Encode<VersionRequest>(quint16(1), quint16(1)) << Decode<VersionRequest>()
        << int(EVersionRequest) << Hex("000A 0001 0001");
    // The minor version has two different bytes and differs from the major one, so swapped fields
    // and swapped bytes both show.
    QTest::newRow("version request keeps major and minor apart")
        << Encode<VersionRequest>(quint16(2), quint16(0x0304)) << Decode<VersionRequest>()
        << int(EVersionRequest) << Hex("000A 0002 0304");
    QTest::newRow("version response 1.1")
        << Encode<VersionResponse>(quint16(1), quint16(1)) << Decode<VersionResponse>()
        << int(EVersionResponse) << Hex("000B 0001 0001");
    // A string is preceded by its length in bytes, not in characters: "pw" has two UTF-16 units
    // and therefore length 4.
    QTest::newRow("login request")
        << Encode<LoginRequest>(QString("u"), QString("pw")) << Decode<LoginRequest>()
        << int(ELoginRequest) << Hex("000C 00000002 0075 00000004 0070 0077");
    // A null string is written as the length FFFFFFFF with nothing after it, which keeps it apart
    // from an empty one with length 0.
    QTest::newRow("login request with null password")
        << Encode<LoginRequest>(QString("u"), QString()) << Decode<LoginRequest>()
        << int(ELoginRequest) << Hex("000C 00000002 0075 FFFFFFFF");
    QTest::newRow("login response")
        << Encode<LoginResponse>() << Decode<LoginResponse>() << int(ELoginResponse) << Hex("000D");
    QTest::newRow("dir request for root")
        << Encode<DirRequest>(QString("/")) << Decode<DirRequest>() << int(EDirRequest)
        << Hex("0000 00000002 002F");
    QTest::newRow("dir response empty")
        << Encode<DirResponse>(QList<FileInfo>()) << Decode<DirResponse>() << int(EDirResponse)
        << Hex("0001 0000");
    QTest::newRow("dir response with folder a")
        << Encode<DirResponse>(folderA) << Decode<DirResponse>() << int(EDirResponse)
        << Hex("0001 0001 00000002 0061 0000000000000000 00000001");
    // The count 0002 comes first, then the records one after another in list order, with no
    // separator.
    QTest::newRow("dir response with file and folder in order")
        << Encode<DirResponse>(twoEntries) << Decode<DirResponse>() << int(EDirResponse)
        << Hex("0001 0002 00000002 0066 0000000000000102 00000000"
               "00000002 0064 0000000000001000 00000001");
    QTest::newRow("file part request")
        << Encode<FilePartRequest>(QString("/"), quint64(5), 10) << Decode<FilePartRequest>()
        << int(EFilePartRequest) << Hex("0003 00000002 002F 0000000000000005 0000000A");
    // 100 is 0x64 and 1000 is 0x3E8. The size is given as an int but takes eight bytes in the
    // body.
    QTest::newRow("multiple file part request as the downloader sends it")
        << Encode<MultipleFilePartRequest>(QString("/"), quint64(100), 0, 1000u, short(0))
        << Decode<MultipleFilePartRequest>() << int(EMultipleFilePartRequest)
        << Hex("0004 00000002 002F 0000000000000064 0000000000000000 000003E8 0000");
    // Widening -1 to eight bytes must keep its sign, which fills them all with FF. The short -2
    // becomes FFFE.
    QTest::newRow("multiple file part request sign-extends size")
        << Encode<MultipleFilePartRequest>(QString("/"), quint64(0), -1, 7u, short(-2))
        << Decode<MultipleFilePartRequest>() << int(EMultipleFilePartRequest)
        << Hex("0004 00000002 002F 0000000000000000 FFFFFFFFFFFFFFFF 00000007 FFFE");
    QTest::newRow("file part response")
        << Encode<FilePartResponse>(QByteArray("abc")) << Decode<FilePartResponse>()
        << int(EFilePartResponse) << Hex("0005 00000003 616263");
    // Null data is marked by the length FFFFFFFF, just as a null string is.
    QTest::newRow("file part response null data")
        << Encode<FilePartResponse>(QByteArray()) << Decode<FilePartResponse>()
        << int(EFilePartResponse) << Hex("0005 FFFFFFFF");
    // Of the six characters only the first two may be written, as the length argument says.
    QTest::newRow("file part response from pointer copies length bytes")
        << Encoder([] { return EncodedOf(FilePartResponse("abcdef", 2)); })
        << Decode<FilePartResponse>() << int(EFilePartResponse) << Hex("0005 00000002 6162");
    QTest::newRow("file info request")
        << Encode<FileInfoRequest>(QString("/x")) << Decode<FileInfoRequest>()
        << int(EFileInfoRequest) << Hex("0006 00000004 002F 0078");
    QTest::newRow("file info response")
        << Encode<FileInfoResponse>(Entry("f", 258, EFile)) << Decode<FileInfoResponse>()
        << int(EFileInfoResponse) << Hex("0007 00000002 0066 0000000000000102 00000000");
    QTest::newRow("file crc request")
        << Encode<FileCRCRequest>(QString("/"), quint64(7), 1000) << Decode<FileCRCRequest>()
        << int(EFileCRCRequest) << Hex("0008 00000002 002F 0000000000000007 000003E8");
    // 50000 is 0xC350 and 123 is 0x7B. The size precedes the count of checksums.
    QTest::newRow("file crc response end marker")
        << Encode<FileCRCResponse>(QList<quint16>{123}, 50000) << Decode<FileCRCResponse>()
        << int(EFileCRCResponse) << Hex("0009 0000C350 0001 007B");
    // 0xFFFF must pass unchanged as a checksum, and the size -1 fills its four bytes with FF.
    QTest::newRow("file crc response values in order")
        << Encode<FileCRCResponse>(QList<quint16>{1, 0xFFFF}, -1) << Decode<FileCRCResponse>()
        << int(EFileCRCResponse) << Hex("0009 FFFFFFFF 0002 0001 FFFF");
}

void TestPeerMessages::bodyLayout()
{
    QFETCH(Encoder, encode);
    QFETCH(Decoder, decode);
    QFETCH(int, kind);
    QFETCH(QByteArray, body);

    const Encoded built = encode();
    // Hex text makes the differing byte visible in the failure message.
    QCOMPARE(built.body.toHex(' '), body.toHex(' '));
    QCOMPARE(built.kind, kind);

    const std::unique_ptr<Message> received = MessageOf(body);
    // Consumes the type so that decode starts at the first field, and checks that it was read with
    // its high byte first.
    QCOMPARE(quint16(received->ReadMessageType()), quint16(qFromBigEndian<quint16>(body.data())));
    const Encoded read = decode(*received);
    // The constructor must have used up the body exactly. A field that was skipped or read too
    // narrow would leave bytes over.
    QCOMPARE(received->ReadWritePosition(), received->Size());
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.body.toHex(' '), body.toHex(' '));
}

void TestPeerMessages::shortOrOddBody_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<Decoder>("decode");
    QTest::addColumn<QByteArray>("rewritten");

    // Every field that is missing reads as zero. The name becomes empty and not null, because its
    // absent length also counts as 0.
    QTest::newRow("file info response with nothing after the type")
        << Hex("0007") << Decode<FileInfoResponse>()
        << Hex("0007 00000000 0000000000000000 00000000");
    QTest::newRow("version request cut after major")
        << Hex("000A 0001") << Decode<VersionRequest>() << Hex("000A 0001 0000");
    QTest::newRow("login request without password")
        << Hex("000C 00000002 0075") << Decode<LoginRequest>()
        << Hex("000C 00000002 0075 00000000");
    // The length says 16 bytes but 2 are left, so the name becomes null. Nothing remains for the
    // password, whose length reads as 0 and makes it empty.
    QTest::newRow("login request whose name runs past the end")
        << Hex("000C 00000010 0075") << Decode<LoginRequest>() << Hex("000C FFFFFFFF 00000000");
    // Three of the offset's eight bytes are there. They are not used as a partial value: the
    // offset and all fields after it come out as zero.
    QTest::newRow("multiple file part request cut inside the offset")
        << Hex("0004 00000002 002F 000000") << Decode<MultipleFilePartRequest>()
        << Hex("0004 00000002 002F 0000000000000000 0000000000000000 00000000 0000");
    // 16 bytes are announced and 2 are there. The data becomes null rather than the two bytes.
    QTest::newRow("file part response whose count runs past the end")
        << Hex("0005 00000010 6162") << Decode<FilePartResponse>() << Hex("0005 FFFFFFFF");
    // Only the complete entry is kept, so rewriting gives a count of 1 in place of 3.
    QTest::newRow("dir response counting more entries than it holds")
        << Hex("0001 0003 00000002 0061 0000000000000000 00000001") << Decode<DirResponse>()
        << Hex("0001 0001 00000002 0061 0000000000000000 00000001");
    // The count announces 65535 entries. Reading must stop at the end of the body and not produce
    // that many blank ones.
    QTest::newRow("dir response with the largest count and no entries")
        << Hex("0001 FFFF") << Decode<DirResponse>() << Hex("0001 0000");
    QTest::newRow("dir response cut inside its count")
        << Hex("0001 00") << Decode<DirResponse>() << Hex("0001 0000");
    // Five values are announced and two are there. Both are kept, and the count is written as 2.
    QTest::newRow("file crc response counting more values than it holds")
        << Hex("0009 00000001 0005 0001 0002") << Decode<FileCRCResponse>()
        << Hex("0009 00000001 0002 0001 0002");
    QTest::newRow("file crc response with the largest count and no values")
        << Hex("0009 00000001 FFFF") << Decode<FileCRCResponse>() << Hex("0009 00000001 0000");
    // A longer body from the other side is accepted, and its surplus is lost when the object is
    // written again.
    QTest::newRow("bytes after the last field are ignored")
        << Hex("000B 0001 0001 DEAD") << Decode<VersionResponse>() << Hex("000B 0001 0001");
    QTest::newRow("login response ignores any body")
        << Hex("000D 0102") << Decode<LoginResponse>() << Hex("000D");
}

void TestPeerMessages::shortOrOddBody()
{
    QFETCH(QByteArray, received);
    QFETCH(Decoder, decode);
    QFETCH(QByteArray, rewritten);

    const std::unique_ptr<Message> message = MessageOf(received);
    // The return value is not needed here, but the call moves the position past the type.
    message->ReadMessageType();
    QCOMPARE(decode(*message).body.toHex(' '), rewritten.toHex(' '));
}

void TestPeerMessages::receivedDirListingFields()
{
    const std::unique_ptr<Message> message =
        MessageOf(Hex("0001 0002 00000002 0066 0000000000000102 00000000"
                      "00000002 0064 0000000000001000 00000001"));
    message->ReadMessageType();
    const DirResponse response(*message);
    QCOMPARE(response.iType, EDirResponse);
    // A response read from a message has no request attached.
    QVERIFY(response.iRequest == nullptr);
    QCOMPARE(response.iFiles.size(), 2);
    QCOMPARE(response.iFiles.at(0).Name(), QStringLiteral("f"));
    QCOMPARE(response.iFiles.at(0).Size(), quint64(258));
    QVERIFY(!response.iFiles.at(0).IsDir());
    // The record carries name, size and type, so the path of a received entry stays empty.
    QVERIFY(response.iFiles.at(0).Path().isEmpty());
    QCOMPARE(response.iFiles.at(1).Name(), QStringLiteral("d"));
    QCOMPARE(response.iFiles.at(1).FileType(), EDir);
}

void TestPeerMessages::dirResponseFitsOneFrame_data()
{
    QTest::addColumn<QList<int>>("nameLengths");
    QTest::addColumn<int>("kept");

    // Each record takes 16 bytes plus two per name character; the body 4 more.
    QTest::newRow("exactly 65534 bytes keeps every entry")
        << QList<int>{6545, 6545, 6545, 6545, 6545} << 5;
    // Five entries of 16 + 2 * 6545 = 13106 bytes and the 4 at the start make 65534. The sixth
    // would need 18 more.
    QTest::newRow("one entry past the limit is dropped")
        << QList<int>{6545, 6545, 6545, 6545, 6545, 1} << 5;
    // The first entry brings the body to 40020 bytes and the second would exceed the limit. The
    // last, at 18 bytes, would still fit but is dropped, because the listing ends at the first
    // entry that does not.
    QTest::newRow("entries after the first misfit are dropped, order kept")
        << QList<int>{20000, 20000, 20000, 1} << 1;
    // The first entry alone needs 80016 bytes. Nothing after it is tried, so the result is an
    // empty listing and not an error.
    QTest::newRow("an entry larger than a frame leaves an empty listing")
        << QList<int>{40000, 1} << 0;
    // Each entry takes 18 bytes. (65534 - 4) / 18 is a little over 3640, so 3640 entries fit and
    // fill 65524 bytes.
    QTest::newRow("many small entries stop below the limit") << QList<int>(5000, 1) << 3640;
}

void TestPeerMessages::dirResponseFitsOneFrame()
{
    QFETCH(QList<int>, nameLengths);
    QFETCH(int, kept);

    QList<FileInfo> files;
    // The letter changes from entry to entry and the size equals the index, so a lost or swapped
    // entry is noticed when the list is read back.
    for (int i = 0; i < nameLengths.size(); ++i)
        files.append(Entry(QString(nameLengths.at(i), QChar('a' + i % 26)), quint64(i), EFile));

    // QtTest fails the test if an announced message does not appear, so this also checks that
    // shortening a listing is logged.
    if (kept < files.size())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("DirResponse::ToMessage.*truncated"));
    const DirResponse response(files);
    const std::unique_ptr<Message> message(response.ToMessage());
    QVERIFY(message->Size() <= KMaxMessageBodySize);

    message->SetReadWritePosition(0);
    QCOMPARE(message->ReadMessageType(), EDirResponseMessage);
    // Reading the shortened message shows that its count agrees with the entries written. A count
    // of the full list would not fit them.
    const DirResponse readBack(*message);
    QCOMPARE(readBack.iFiles.size(), kept);
    for (int i = 0; i < kept; ++i) {
        QCOMPARE(readBack.iFiles.at(i).Name(), files.at(i).Name());
        QCOMPARE(readBack.iFiles.at(i).Size(), quint64(i));
    }
}

void TestPeerMessages::checksumListFitsOneFrame()
{
    const QList<quint16> values(40000, 7);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("FileCRCResponse::ToMessage.*truncated"));
    const std::unique_ptr<Message> message(FileCRCResponse(values, 1).ToMessage());
    QVERIFY(message->Size() <= KMaxMessageBodySize);

    message->SetReadWritePosition(0);
    message->ReadMessageType();
    const FileCRCResponse readBack(*message);
    QCOMPARE(message->ReadWritePosition(), message->Size());
    // Type, size and count take 2 + 4 + 2 = 8 bytes, which leaves (65534 - 8) / 2 = 32763 values
    // of the 40000.
    QCOMPARE(readBack.iChecksums.size(), 32763);
}

void TestPeerMessages::filePartBodySize_data()
{
    QTest::addColumn<int>("dataSize");

    QTest::newRow("upload block of 50000 bytes") << 50000;
    QTest::newRow("largest part fills a frame") << KMaxFilePartDataSize;
}

void TestPeerMessages::filePartBodySize()
{
    QFETCH(int, dataSize);

    QByteArray data(dataSize, '\0');
    // The byte values vary along the data, so a shift or a gap would show, which it would not in a
    // block of equal bytes.
    for (int i = 0; i < dataSize; ++i)
        data[i] = char(i * 7);
    const std::unique_ptr<Message> message(FilePartResponse(data).ToMessage());
    // The type takes 2 bytes and the length 4, so 50000 bytes of data give a body of 50006.
    QCOMPARE(message->Size(), qint64(2 + 4 + dataSize));
    QVERIFY(message->Size() <= KMaxMessageBodySize);

    message->SetReadWritePosition(0);
    message->ReadMessageType();
    QVERIFY(FilePartResponse(*message).iData == data);
}

void TestPeerMessages::dirResponseFromLocalEntries()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QFile file(dir.filePath("data.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(300, 'x')), qint64(300));
    // Closing writes out what is still buffered, so the QFileInfo below finds all 300 bytes.
    file.close();

    const QList<QFileInfo> entries{QFileInfo(dir.filePath("data.bin")),
                                   QFileInfo(dir.filePath("sub"))};
    const DirResponse response(entries);
    QCOMPARE(response.iFiles.size(), 2);
    QCOMPARE(response.iFiles.at(0).Name(), QStringLiteral("data.bin"));
    QCOMPARE(response.iFiles.at(0).Size(), quint64(300));
    QCOMPARE(response.iFiles.at(0).FileType(), EFile);
    QCOMPARE(response.iFiles.at(1).Name(), QStringLiteral("sub"));
    QCOMPARE(response.iFiles.at(1).FileType(), EDir);
    // The folder's local path must not enter the listing, only the bare name.
    QVERIFY(response.iFiles.at(1).Path().isEmpty());
}

void TestPeerMessages::responseOwnsItsRequest()
{
    int deleted = 0;
    {
        LoginResponse response;
        // The response deletes its request, so the request must come from new and must not be
        // deleted by anyone else. The end of this block destroys the response and with it the
        // request.
        response.iRequest = new CountingRequest(deleted);
    }
    QCOMPARE(deleted, 1);

    // Without a request, destroying a response deletes nothing else.
    std::unique_ptr<Response> lone(new LoginResponse);
    // Destroyed through a pointer to the base class, and before the count is compared.
    lone.reset();
    QCOMPARE(deleted, 1);
}

void TestPeerMessages::fileInfoRecordAndDate()
{
    FileInfo entry;
    QCOMPARE(entry.FileType(), EFile);
    QCOMPARE(entry.Size(), quint64(0));

    // The name is what follows the last slash. Without a slash, as in the next call, it is the
    // whole string.
    entry.SetPathAndName(QStringLiteral("/a/b/name.txt"));
    QCOMPARE(entry.Name(), QStringLiteral("name.txt"));
    entry.SetPathAndName(QStringLiteral("plain"));
    QCOMPARE(entry.Name(), QStringLiteral("plain"));

    const QDateTime fixed(QDate(1980, 1, 1), QTime(1, 1, 1, 1));
    QCOMPARE(entry.DateTime(), fixed);
    // Setting a date has no effect on what DateTime returns: it stays at the fixed value.
    entry.SetDateTime(QDateTime::currentDateTime());
    QCOMPARE(entry.DateTime(), fixed);

    // Reading a record replaces name, size and type only.
    entry.SetPath(QStringLiteral("/kept/"));
    Buffer record;
    record << Entry("n", 9, EDir);
    // Writing left the position behind the record, so it goes back to the start before reading.
    record.SetReadWritePosition(0);
    record >> entry;
    QCOMPARE(entry.Path(), QStringLiteral("/kept/"));
    QCOMPARE(entry.Name(), QStringLiteral("n"));
    QCOMPARE(entry.Size(), quint64(9));
    QVERIFY(entry.IsDir());
}

void TestPeerMessages::loginPrintMasksPassword()
{
    QStringList lines;
    for (const QString& password : {QString("secret"), QString("x"), QString()}) {
        // A new capture for each password clears the list, so exactly one line is expected every
        // time.
        DebugCapture capture;
        LoginRequest("alice", password).Print();
        QCOMPARE(capture.Lines().size(), 1);
        lines.append(capture.Lines().first());
        // Every string contains the empty one, so the check would fail for the null password and
        // is left out there.
        if (!password.isEmpty())
            QVERIFY2(!lines.last().contains(password), qPrintable(lines.last()));
    }
    QVERIFY(lines.first().contains("alice"));
    // The lines are the same for six characters, for one and for none, so the print does not give
    // away the password's length either.
    QCOMPARE(lines.at(1), lines.at(0));
    QCOMPARE(lines.at(2), lines.at(0));
}

void TestPeerMessages::dirResponsePrintListsEntries()
{
    DebugCapture capture;
    DirResponse(QList<FileInfo>{Entry("file", 12, EFile), Entry("folder", 0, EDir)}).Print();
    const QStringList lines = capture.Lines();
    // One heading line with the count, then one line for each entry.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).contains("DirResponse::Print - count:"));
    QVERIFY(lines.at(0).contains("2"));
    QVERIFY(lines.at(1).contains("12") && lines.at(1).contains("\"file\""));
    // Only folders are marked, so the line of a file must not carry the word.
    QVERIFY(!lines.at(1).contains("DIR"));
    QVERIFY(lines.at(2).contains("DIR") && lines.at(2).contains("\"folder\""));
}

// As the class is declared in this source file, its moc output is included below.
QTEST_GUILESS_MAIN(TestPeerMessages)
#include "tst_peermessages.moc"
