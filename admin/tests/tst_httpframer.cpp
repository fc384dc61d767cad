/*
 * Feeds HTTP byte streams to an HTTPFramer and checks which bodies, tokens, counts and refusals
 * come out. A framer is built for one role, reads requests as a server or replies as a client, and
 * is given bytes through appendData; finished bodies are then fetched with takeFirstMessage, and
 * refusal tells whether the stream was rejected. The split tests run the same stream through feed
 * under many cuts, because the result must not depend on how the bytes arrive. The remaining tests
 * cover size limits, the exact header text the class writes, token syntax and reply status lines.
 */
#include <QtTest>

#include "http/httpframer.h"

// Lets the enum travel through QTest::addColumn and QFETCH, which store values by meta type. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(HTTPFramer::TRole)

namespace {

// Builds a message around raw header lines, so that a test can supply malformed ones. Each line in
// aHeaders must bring its own CRLF; the "\r\n" added here is the blank line that ends the block.
// With no headers or body the result is 19 bytes.
QByteArray request(const QByteArray& aHeaders, const QByteArray& aBody)
{
    return "POST / HTTP/1.0\r\n" + aHeaders + "\r\n" + aBody;
}

// What one run of a stream produced, in plain types that a test can compare in one step. iRefusal
// is 0 when the framer accepted everything.
struct FeedResult
{
    QStringList iMessages; // "token|body", in order
    int iRefusal = 0;
    int iSignalled = 0; // sum of appendData's results
};

// Feeds aStream in pieces that end at the given offsets, then takes every body.
FeedResult feed(HTTPFramer::TRole aRole, const QByteArray& aStream, const QList<qsizetype>& aCuts)
{
    // A fresh framer per call keeps runs independent; a refusal in one split cannot carry over
    // into the next.
    HTTPFramer framer(aRole);
    FeedResult result;
    qsizetype from = 0;
    QList<qsizetype> cuts = aCuts;
    // The end of the stream acts as the last cut, so an empty list still sends everything in one
    // piece. For a stream of 10 bytes and the cut 3, the pieces are bytes 0 to 2 and 3 to 9. The
    // cuts must be ascending and lie inside the stream, or a length would be negative.
    cuts.append(aStream.size());
    for (qsizetype cut : cuts) {
        result.iSignalled += framer.appendData(aStream.constData() + from, cut - from);
        from = cut;
    }
    // Read after the last piece, so a refusal at any point of the stream shows here.
    result.iRefusal = framer.refusal();
    QByteArray token;
    // Messages come out in arrival order, and a null pointer ends the loop. The body belongs to
    // the caller once taken, hence the delete below.
    while (Buffer* body = framer.takeFirstMessage(&token)) {
        // A body must be ready for reading from its start. A wrong position is noted as an extra
        // message, which makes the caller's comparison fail; the QVERIFY macros return without a
        // value and so cannot be used in a function with a result.
        if (body->ReadWritePosition() != 0)
            result.iMessages << QStringLiteral("body not positioned at 0");
        // Latin-1 maps each byte to one character, so bodies with arbitrary bytes compare exactly.
        // A message without a token begins with the bar, as in "|abc".
        result.iMessages << QString::fromLatin1(token + '|' + body->ByteArray());
        delete body;
    }
    return result;
}

// Every way of cutting the stream the tests try: whole, byte by byte, in
// pieces of seven, and in two at every offset (which crosses every message
// boundary and every point inside a header).
QList<QPair<QString, QList<qsizetype>>> splits(qsizetype aSize)
{
    // The label goes with each cut list so that a failure names the split that caused it. A stream
    // of n bytes gives n - 1 cuts in two plus three others, so the bytes fed grow with the square
    // of n; keep streams short.
    QList<QPair<QString, QList<qsizetype>>> result;
    result.append({QStringLiteral("all at once"), {}});
    QList<qsizetype> bytes;
    QList<qsizetype> sevens;
    // Starts at 1 and stops before aSize, since a cut at either end would make an empty piece.
    // With 15 bytes the sevens are 7 and 14, which leaves a last piece of one byte.
    for (qsizetype i = 1; i < aSize; ++i) {
        bytes.append(i);
        if (i % 7 == 0)
            sevens.append(i);
        result.append({QStringLiteral("cut at %1").arg(i), {i}});
    }
    result.append({QStringLiteral("byte by byte"), bytes});
    result.append({QStringLiteral("sevens"), sevens});
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the table for
// the slot of the same name. A test with a table runs once per row; emptyAndUntaken has none and
// runs once.
class TestHTTPFramer : public QObject
{
    Q_OBJECT

private slots:
    void everySplit_data();
    void everySplit();
    void hostileHeaders_data();
    void hostileHeaders();
    void bodyLimits_data();
    void bodyLimits();
    void writtenHeaders_data();
    void writtenHeaders();
    void bearerTokens_data();
    void bearerTokens();
    void emptyAndUntaken();
    void replyStatusLine_data();
    void replyStatusLine();
};

void TestHTTPFramer::everySplit_data()
{
    QTest::addColumn<HTTPFramer::TRole>("role");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("two pipelined requests with token")
        << HTTPFramer::EServerRole
        << HTTPFramer::requestHeader(4, "c0ffee") + "<a/>" +
               HTTPFramer::requestHeader(5, "c0ffee") + "<bb/>"
        << QStringList{"c0ffee|<a/>", "c0ffee|<bb/>"};

    // The four bytes replace four others, so the body keeps its 120 bytes. A framer that searched
    // for the blank line again inside the body would cut the message at offset 40.
    QByteArray blankLineBody(120, 'x');
    blankLineBody.replace(40, 4, "\r\n\r\n");
    QTest::newRow("body holding a blank line")
        << HTTPFramer::EServerRole
        << request("Content-Length: 120\r\n", blankLineBody) + request("Content-Length: 1\r\n", "z")
        << QStringList{"|" + QString::fromLatin1(blankLineBody), "|z"};
    // A length of 0 completes the message as soon as its header ends. It must still be delivered
    // as an empty body, and the next request must start directly after it.
    QTest::newRow("empty body between two")
        << HTTPFramer::EServerRole
        << request("Content-Length: 1\r\n", "a") + request("Content-Length: 0\r\n", "") +
               request("Content-Length: 1\r\n", "b")
        << QStringList{"|a", "|", "|b"};
    QTest::newRow("lower-case content-length")
        << HTTPFramer::EServerRole << request("content-length: 3\r\n", "abc")
        << QStringList{"|abc"};
    QTest::newRow("upper case, no space, tab after value")
        << HTTPFramer::EServerRole << request("CONTENT-LENGTH:3\t\r\n", "abc")
        << QStringList{"|abc"};
    QTest::newRow("leading zeros")
        << HTTPFramer::EServerRole << request("Content-Length: 003\r\n", "abc")
        << QStringList{"|abc"};
    // Header names must match as a whole: neither a longer prefix nor a longer suffix counts, so
    // the length is 3 and not 7 or 9.
    QTest::newRow("X-Content-Length is another header")
        << HTTPFramer::EServerRole
        << request("X-Content-Length: 7\r\nContent-Length: 3\r\nContent-Length-X: 9\r\n", "abc")
        << QStringList{"|abc"};
    // The extra space before the token and the one after it are both dropped, leaving "tok".
    QTest::newRow("bearer scheme in any case")
        << HTTPFramer::EServerRole
        << request("authorization: bearer  tok \r\nContent-Length: 1\r\n", "a")
        << QStringList{"tok|a"};
    QTest::newRow("other scheme gives no token")
        << HTTPFramer::EServerRole
        << request("Authorization: Basic dXNlcjpwdw==\r\nContent-Length: 1\r\n", "a")
        << QStringList{"|a"};
    // The second request carries no token, so it must report an empty one. feed reuses one
    // variable for all messages; if takeFirstMessage left it untouched, the second entry would
    // read "one|b".
    QTest::newRow("token per message")
        << HTTPFramer::EServerRole
        << HTTPFramer::requestHeader(1, "one") + "a" + HTTPFramer::requestHeader(1, "") + "b"
        << QStringList{"one|a", "|b"};
    // The last body is itself a CRLF of 2 bytes. It must be delivered as content and not skipped
    // as a stray line end between messages.
    QTest::newRow("replies read by the client")
        << HTTPFramer::EClientRole
        << HTTPFramer::responseHeader(4) + "<r/>" + HTTPFramer::responseHeader(0) +
               HTTPFramer::responseHeader(2) + "\r\n"
        << QStringList{"|<r/>", "|", "|\r\n"};

    // The parts around the filler take 43 bytes: 17 for the start line, 3 for "X: ", 2 for its
    // line end, 19 for the Content-Length line and 2 for the blank line. The block is therefore
    // exactly KMaxHeaderSize bytes long.
    const QByteArray filler(HTTPFramer::KMaxHeaderSize - 43, 'f');
    const QByteArray atLimit = request("X: " + filler + "\r\nContent-Length: 1\r\n", "a");
    QTest::newRow("header block exactly at the limit")
        << HTTPFramer::EServerRole << atLimit << QStringList{"|a"};
}

void TestHTTPFramer::everySplit()
{
    QFETCH(HTTPFramer::TRole, role);
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, messages);

    // Guards the arithmetic in the table: if the text in request changes, this row would otherwise
    // stop testing the limit without anyone noticing.
    if (QTest::currentDataTag() == QLatin1String("header block exactly at the limit"))
        QCOMPARE(stream.indexOf("\r\n\r\n") + 4, HTTPFramer::KMaxHeaderSize);

    const auto allSplits = splits(stream.size());
    for (const auto& split : allSplits) {
        const FeedResult result = feed(role, stream, split.second);
        QVERIFY2(result.iMessages == messages, qPrintable(split.first));
        // The results of appendData must add up to the number of messages, so each message is
        // counted once however many pieces it came in.
        QVERIFY2(result.iSignalled == messages.count(), qPrintable(split.first));
        QVERIFY2(result.iRefusal == 0, qPrintable(split.first));
    }
}

void TestHTTPFramer::hostileHeaders_data()
{
    QTest::addColumn<HTTPFramer::TRole>("role");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("refusal");
    // Bytes after which the refusal must have come: never later than the
    // header block or its limit, so no body is ever waited for or kept.
    QTest::addColumn<int>("refusedBy");

    // Puts 5000 body bytes after the header block and sets the deadline at the end of that block.
    // A framer that began to wait for a body before refusing would miss it.
    auto row = [](const char* aName, const QByteArray& aHeaders, int aRefusal,
                  HTTPFramer::TRole aRole = HTTPFramer::EServerRole) {
        const QByteArray head = request(aHeaders, QByteArray());
        QTest::newRow(aName) << aRole << head + QByteArray(5000, 'b') << aRefusal
                             << int(head.size());
    };
    row("missing Content-Length", "Host: localhost\r\n", 400);
    row("negative Content-Length", "Content-Length: -5\r\n", 400);
    row("Content-Length with a sign", "Content-Length: +5\r\n", 400);
    row("Content-Length not a number", "Content-Length: 5x\r\n", 400);
    row("Content-Length with inner space", "Content-Length: 1 2\r\n", 400);
    row("empty Content-Length", "Content-Length:\r\n", 400);
    // Too many digits for a 64-bit integer, yet digits only, so the answer is 413 for size and not
    // 400 for syntax. A conversion that overflowed would have to be told apart from one that
    // failed.
    row("huge Content-Length", "Content-Length: 99999999999999999999999999\r\n", 413);
    // One byte over 1 MiB, which is 1048576. The next row does the same for replies with 64 MiB,
    // 67108864.
    row("Content-Length over the request limit", "Content-Length: 1048577\r\n", 413);
    row("Content-Length over the reply limit", "Content-Length: 67108865\r\n", 413,
        HTTPFramer::EClientRole);
    // Repeating the header is refused even when both values agree.
    row("duplicated Content-Length, same value", "Content-Length: 3\r\nContent-Length: 3\r\n", 400);
    row("duplicated Content-Length, other case", "Content-Length: 3\r\ncontent-length: 4\r\n", 400);
    row("only X-Content-Length", "X-Content-Length: 7\r\n", 400);
    row("space before the colon", "Content-Length : 3\r\n", 400);
    row("line without colon", "Content-Length: 3\r\nnonsense\r\n", 400);
    row("folded continuation line", "Content-Length: 3\r\n 4\r\n", 400);
    row("bare line feed inside a line", "Content-Length: 3\nX-Other: 1\r\n", 400);
    row("duplicated Authorization",
        "Authorization: Bearer a\r\nAuthorization: Bearer b\r\nContent-Length: 0\r\n", 400);

    // The header never gets to finish here: the deadline is the limit itself, not the end of the
    // block.
    const QByteArray overLimit =
        request("X-Filler: " + QByteArray(9000, 'a') + "\r\nContent-Length: 0\r\n", QByteArray());
    QTest::newRow("header block over the limit")
        << HTTPFramer::EServerRole << overLimit << 400 << HTTPFramer::KMaxHeaderSize;
    // Same layout as the row at the limit in everySplit_data, but with one filler byte more, so
    // the block has KMaxHeaderSize + 1 bytes.
    const QByteArray oneOver = request("X: " + QByteArray(HTTPFramer::KMaxHeaderSize - 42, 'f') +
                                           "\r\nContent-Length: 1\r\n",
                                       "a");
    QTest::newRow("header block one byte over the limit")
        << HTTPFramer::EServerRole << oneOver << 400 << HTTPFramer::KMaxHeaderSize;
    QTest::newRow("endless header without blank line")
        << HTTPFramer::EServerRole << QByteArray(100000, 'h') << 400 << HTTPFramer::KMaxHeaderSize;
    // The first request is complete and valid. When both arrive in one append, neither may be
    // delivered or counted, as the test checks with the whole stream.
    const QByteArray goodThenBad =
        request("Content-Length: 1\r\n", "a") + request("Content-Length: x\r\n", QByteArray());
    QTest::newRow("good request dropped with the bad one after it")
        << HTTPFramer::EServerRole << goodThenBad + "tail" << 400 << int(goodThenBad.size());
}

void TestHTTPFramer::hostileHeaders()
{
    QFETCH(HTTPFramer::TRole, role);
    QFETCH(QByteArray, stream);
    QFETCH(int, refusal);
    QFETCH(int, refusedBy);

    const FeedResult whole = feed(role, stream, {});
    QCOMPARE(whole.iRefusal, refusal);
    QVERIFY(whole.iMessages.isEmpty());
    QCOMPARE(whole.iSignalled, 0);

    HTTPFramer framer(role);
    int fed = 0;
    int signalled = 0;
    // Feeds single bytes until the refusal. fed is raised as the byte is passed on, so afterwards
    // it includes the byte that caused the refusal and can be compared with refusedBy directly.
    while (fed < stream.size() && framer.refusal() == HTTPFramer::ENotRefused)
        signalled += framer.appendData(stream.constData() + fed++, 1);
    QVERIFY2(fed <= refusedBy, qPrintable(QStringLiteral("refused only after %1 bytes").arg(fed)));
    QCOMPARE(int(framer.refusal()), refusal);

    // Once refused, nothing more is framed.
    signalled += framer.appendData(stream.constData(), stream.size());
    const QByteArray good = request("Content-Length: 1\r\n", "a");
    signalled += framer.appendData(good.constData(), good.size());
    // Also covers the row with a good request before the bad one, where a message was complete
    // before the refusal came: it must no longer be available.
    QCOMPARE(framer.numberOfMessagesAvailable(), 0);
    QCOMPARE(framer.takeFirstMessage(), nullptr);
    QCOMPARE(int(framer.refusal()), refusal);
    // The sum is not compared, because byte by byte the good request in the last row may be
    // counted before the bad one is seen.
    Q_UNUSED(signalled);
}

void TestHTTPFramer::bodyLimits_data()
{
    QTest::addColumn<HTTPFramer::TRole>("role");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("refusal");

    // The limit depends on the role: 1 MiB for requests and 64 MiB for replies. A length equal to
    // the limit passes, and one byte more gives 413.
    QTest::newRow("request at 1 MiB") << HTTPFramer::EServerRole << qint64(1048576) << 0;
    QTest::newRow("request over 1 MiB") << HTTPFramer::EServerRole << qint64(1048577) << 413;
    QTest::newRow("reply over 1 MiB") << HTTPFramer::EClientRole << qint64(1048577) << 0;
    QTest::newRow("reply at 64 MiB") << HTTPFramer::EClientRole << qint64(67108864) << 0;
    QTest::newRow("reply over 64 MiB") << HTTPFramer::EClientRole << qint64(67108865) << 413;
}

void TestHTTPFramer::bodyLimits()
{
    QFETCH(HTTPFramer::TRole, role);
    QFETCH(qint64, length);
    QFETCH(int, refusal);

    HTTPFramer framer(role);
    const QByteArray header = request("Content-Length: " + QByteArray::number(length) + "\r\n", "");
    // Only the header is sent, so no body can be complete yet and a refusal has to rest on the
    // announced length alone.
    QCOMPARE(framer.appendData(header.constData(), header.size()), 0);
    QCOMPARE(int(framer.refusal()), refusal);
    if (refusal)
        return;

    // A body at the limit is delivered whole, however it arrives.
    const QByteArray chunk(65536, 'x');
    qint64 remaining = length;
    int completed = 0;
    // Sends full chunks and then the rest: 1048576 bytes make 16 chunks, 1048577 make 16 and a
    // single byte. The sum must be 1, as only the last piece completes the body.
    while (remaining > 0) {
        const qint64 now = qMin<qint64>(remaining, chunk.size());
        completed += framer.appendData(chunk.constData(), now);
        remaining -= now;
    }
    QCOMPARE(completed, 1);
    std::unique_ptr<Buffer> body(framer.takeFirstMessage());
    QVERIFY(body);
    QCOMPARE(body->Size(), length);
}

void TestHTTPFramer::writtenHeaders_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("expected");

    // Without a token the Authorization line is left out altogether, not written empty. With one,
    // it comes last, after Content-Length.
    QTest::newRow("request without token")
        << HTTPFramer::requestHeader(57, QByteArray())
        << QByteArray("POST / HTTP/1.0\r\nUser-Agent: Corvantelix\r\nHost: localhost\r\n"
                      "Content-Type: text/xml\r\nContent-Length: 57\r\n\r\n");
    QTest::newRow("request with token")
        << HTTPFramer::requestHeader(0, "0123abcd")
        << QByteArray("POST / HTTP/1.0\r\nUser-Agent: Corvantelix\r\nHost: localhost\r\n"
                      "Content-Type: text/xml\r\nContent-Length: 0\r\n"
                      "Authorization: Bearer 0123abcd\r\n\r\n");
    QTest::newRow("response") << HTTPFramer::responseHeader(1234)
                              << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                            "Content-Length: 1234\r\n\r\n");
    QTest::newRow("400") << HTTPFramer::refusalResponse(400)
                         << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n");
    QTest::newRow("401") << HTTPFramer::refusalResponse(401)
                         << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n");
    QTest::newRow("413") << HTTPFramer::refusalResponse(413)
                         << QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n");
}

void TestHTTPFramer::writtenHeaders()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, expected);

    QCOMPARE(header, expected);
}

void TestHTTPFramer::bearerTokens_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("valid");

    QTest::newRow("64 hex digits") << QByteArray(64, 'a') << true;
    QTest::newRow("base64 with padding") << QByteArray("ab+/c9==") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("space") << QByteArray("ab cd") << false;
    // A token is written into a header line, where a CRLF would end that line and start another
    // header.
    QTest::newRow("header injection") << QByteArray("ab\r\nContent-Length: 9") << false;
    // Equals signs may stand only at the end, and something must come before them.
    QTest::newRow("padding inside") << QByteArray("a=b") << false;
    QTest::newRow("only padding") << QByteArray("==") << false;
}

void TestHTTPFramer::bearerTokens()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, valid);

    QCOMPARE(HTTPFramer::isValidBearerToken(token), valid);
}

void TestHTTPFramer::emptyAndUntaken()
{
    HTTPFramer framer(HTTPFramer::EServerRole);
    QCOMPARE(framer.numberOfMessagesAvailable(), 0);
    QCOMPARE(framer.takeFirstMessage(), nullptr);

    // Bodies never taken are freed with the framer.
    const QByteArray two =
        request("Content-Length: 1\r\n", "a") + request("Content-Length: 1\r\n", "b");
    // Both messages complete in one append. Nothing takes them, so they are still held when the
    // framer leaves scope.
    QCOMPARE(framer.appendData(two.constData(), two.size()), 2);
    QCOMPARE(framer.numberOfMessagesAvailable(), 2);
}

void TestHTTPFramer::replyStatusLine_data()
{
    QTest::addColumn<HTTPFramer::TRole>("role");
    QTest::addColumn<QByteArray>("startLine");
    // The status a refused reply had; 0 when the body was delivered.
    QTest::addColumn<int>("status");

    QTest::newRow("200") << HTTPFramer::EClientRole << QByteArray("HTTP/1.1 200 OK") << 0;
    QTest::newRow("401, the token refused") << HTTPFramer::EClientRole
                                            << QByteArray("HTTP/1.1 401 Unauthorized") << 401;
    QTest::newRow("413 from an HTTP/1.0 server") << HTTPFramer::EClientRole
                                                 << QByteArray("HTTP/1.0 413 Payload Too Large") << 413;
    QTest::newRow("no status line, read for its body") << HTTPFramer::EClientRole
                                                       << QByteArray("hello") << 0;
    QTest::newRow("a request's start line is not read")
        << HTTPFramer::EServerRole << QByteArray("HTTP/1.1 401 Unauthorized") << 0;
}

void TestHTTPFramer::replyStatusLine()
{
    QFETCH(HTTPFramer::TRole, role);
    QFETCH(QByteArray, startLine);
    QFETCH(int, status);

    HTTPFramer framer(role);
    // Content-Length matches the two bytes of "ok", so the start line is the one thing that can
    // keep the body from being delivered.
    const QByteArray message = startLine + "\r\nContent-Length: 2\r\n\r\nok";
    const int completed = framer.appendData(message.constData(), message.size());
    QCOMPARE(framer.replyStatus(), status);
    QCOMPARE(completed, status == 0 ? 1 : 0);
    QCOMPARE(framer.numberOfMessagesAvailable(), status == 0 ? 1 : 0);
    // A reply with an error status also puts the framer in the refused state. This holds for the
    // client role; as a server the same line is ignored and the body comes through.
    QCOMPARE(framer.refusal() != HTTPFramer::ENotRefused, status != 0);
}

// Runs with a core application and no GUI. The moc include below is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestHTTPFramer)
#include "tst_httpframer.moc"
