/*
 * Tests a peer server over loopback connections: handshake order, path confinement, frame limits,
 * uploads, logging and session monitoring. initTestCase() builds a share in a temporary directory
 * and starts the server that all tests but the monitoring one talk to. Two tests drive a real
 * Session through TestSite; the others send hand-made bodies over a RawFrameLink and inspect the
 * frames that come back. The server log is shared by all tests and keeps growing, so a test that
 * compares its text first notes the current length and looks only at what was added.
 */
#include "log/standardpaths.h"
#include "protocol/messages.h"
#include "testsupport/rawframelink.h"
#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/server.h"
#include "serving/servermonitor.h"
#include "serving/session.h"
#include "serving/sessionsettingsprovider.h"
#include "settings/authenticationmanager.h"
#include "settings/client.h"
#include "settings/settingsmanager.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

const QString KUser = QStringLiteral("alice");
const QString KPassword = QStringLiteral("wonderland");
// Content of every file outside the share; it must never reach a peer.
const QByteArray KSecret = "TOP-SECRET-CONTENT";
// Body of the frame that ends an upload, read as type 0009, chunk size 0000C350 = 50000, one
// checksum (0001) and its value 007B = 123. The end-to-end test checks the same two values after a
// Session has parsed them.
const QByteArray KEndMarker = QByteArray::fromHex("00090000C3500001007B");

// Serialises a request into its body: two type bytes, then the fields, without the length prefix
// of a frame. ToMessage() hands over a new Message, so the unique_ptr frees it once the bytes have
// been taken.
QByteArray BodyOf(const Request &aRequest)
{
    std::unique_ptr<Message> message(aRequest.ToMessage());
    return message->ByteArray();
}

QByteArray VersionBody(quint16 aMajor, quint16 aMinor) { return BodyOf(VersionRequest(aMajor, aMinor)); }
QByteArray LoginBody(const QString &aUser, const QString &aPassword) { return BodyOf(LoginRequest(aUser, aPassword)); }
QByteArray DirBody(const QString &aPath) { return BodyOf(DirRequest(aPath)); }
QByteArray InfoBody(const QString &aPath) { return BodyOf(FileInfoRequest(aPath)); }
QByteArray PartBody(const QString &aPath, quint64 aOffset, int aSize) { return BodyOf(FilePartRequest(aPath, aOffset, aSize)); }
QByteArray MultiBody(const QString &aPath, quint64 aOffset) { return BodyOf(MultipleFilePartRequest(aPath, aOffset, 0, 1000, 0)); }
// A body of nothing but a type code. The hex text is padded to four digits so that it gives two
// bytes: 20 becomes "14", then "0014", then the bytes 00 14.
QByteArray UnknownBody(quint16 aCode) { return QByteArray::fromHex(QByteArray::number(aCode, 16).rightJustified(4, '0')); }

// A received body positioned at its fields, after the two type bytes.
std::unique_ptr<Message> Fields(const QByteArray &aBody)
{
    // The response constructors used by the tests read on from the current position, so the type
    // has to be skipped first. The caller must keep the returned message alive while it builds the
    // response from it.
    auto message = std::make_unique<Message>();
    message->AppendRaw(aBody);
    message->SetReadWritePosition(2);
    return message;
}

// Where a test site's session connects, and what it does with responses.
class TestSite : public SessionSettingsProvider, public ResponseObserver
{
public:
    TestSite(quint16 aPort, const QString &aPassword) : iPort(aPort), iPassword(aPassword) {}
    // The site owns the responses delivered to it. A test that empties the list early must delete
    // them itself, as endToEndBrowseAndFetch() does.
    ~TestSite() { qDeleteAll(iResponses); }

    QString SessionAddress() override { return QStringLiteral("127.0.0.1"); }
    int SessionPort() override { return iPort; }
    // The user name is fixed, so sites differ only in port and password.
    QString SessionUser() override { return KUser; }
    QString SessionPassword() override { return iPassword; }
    void ReceivedResponse(Response *aResponse) override { iResponses.append(aResponse); }

    QList<Response *> iResponses;

private:
    quint16 iPort;
    QString iPassword;
};

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class tst_PeerServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() first and cleanupTestCase() last. A slot ending in _data fills
    // the table for the slot of the same name, which then runs once per row.
    void initTestCase();
    void cleanupTestCase();

    void endToEndBrowseAndFetch();
    void refusedLoginShowsAsDisconnect();

    void handshakeOrderIsEnforced_data();
    void handshakeOrderIsEnforced();
    void hostilePathsReadNothingOutsideTheShare_data();
    void hostilePathsReadNothingOutsideTheShare();
    void oversizedListingKeepsEntriesThatFit();
    void filePartSizeIsClampedToOneFrame_data();
    void filePartSizeIsClampedToOneFrame();

    void uploadSendsPartsThenEndMarker_data();
    void uploadSendsPartsThenEndMarker();
    void uploadStopsAtTheSizeFoundAtStart();
    void uploadThatCannotReadClosesTheConnection();

    void monitorsListAndReportSessions();

private:
    QString sharePath(const QString &aName) const { return iShare + QLatin1Char('/') + aName; }
    QByteArray logContent() const;
    // A raw link that has passed version and login.
    std::unique_ptr<RawFrameLink> loggedInLink();
    void expectStreamInStep(RawFrameLink &aLink);

    QTemporaryDir iTmp;
    QString iShare;
    // What was written to big.bin, kept in memory so that fetched parts can be compared without
    // reading the file again.
    QByteArray iBigFile;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    FileShareManager iFileShareManager;
    std::unique_ptr<Server> iServer;
    quint16 iPort = 0;
};

// Reads the whole log afresh on each call. A log that can't be opened yields a marker text rather
// than nothing, so it can't pass for an empty log.
QByteArray tst_PeerServer::logContent() const
{
    QFile f(StandardPaths::standardLocation(StandardPaths::ELogLocation) + QStringLiteral("/server_log.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed check here returns from this helper only. The test is marked as failed, but the caller
// carries on with its next line.
static void WriteFile(const QString &aPath, const QByteArray &aData)
{
    QFile f(aPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(aData), aData.size());
}

// Letters that repeat every 26 bytes, shifted by one more letter after each 251 bytes. Byte 0 is
// 'a', byte 1 is 'h', and byte 251 is 'q' where the plain cycle would give 'p'. A byte differs
// from the one 50000 places earlier by 5 or 6 letters, so swapped or repeated upload parts can't
// compare equal.
static QByteArray Pattern(int aSize)
{
    QByteArray data(aSize, '\0');
    for (int i = 0; i < aSize; ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    return data;
}

void tst_PeerServer::initTestCase()
{
    QVERIFY(iTmp.isValid());
    // Portable mode and the current directory are set before the settings manager and the server
    // exist, so that the log is looked for in the temporary directory and the stale one written
    // below is the file the server finds.
    StandardPaths::enablePortableMode(true);
    QVERIFY(QDir::setCurrent(iTmp.path()));
    // A log of an earlier run; the new server must empty it.
    WriteFile(iTmp.path() + QStringLiteral("/server_log.txt"), "<old> logged in\n");

    const QString base = iTmp.path();
    iShare = base + QStringLiteral("/Share");
    QVERIFY(QDir().mkpath(iShare + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(iShare + QStringLiteral("/wide")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/outside")));
    WriteFile(base + QStringLiteral("/secret.txt"), KSecret);
    WriteFile(base + QStringLiteral("/outside/o.txt"), KSecret);

    // The size is no multiple of the 50000-byte upload part, so a transfer ends with a short part.
    // The fixed seed gives the same bytes on every run.
    iBigFile.resize(300007);
    QRandomGenerator generator(42);
    for (int i = 0; i < iBigFile.size(); ++i)
        iBigFile[i] = char(generator.bounded(256));
    WriteFile(sharePath(QStringLiteral("big.bin")), iBigFile);
    // inner.txt is written before a.txt, yet the listing is expected with a.txt first, so creation
    // order would not satisfy the test.
    WriteFile(sharePath(QStringLiteral("sub/inner.txt")), "inner");
    WriteFile(sharePath(QStringLiteral("sub/a.txt")), "a");
    WriteFile(sharePath(QStringLiteral("f120000")), Pattern(120000));
    WriteFile(sharePath(QStringLiteral("f100000")), Pattern(100000));
    WriteFile(sharePath(QStringLiteral("empty")), QByteArray());
    // One link stays inside the share and two lead out of it, to a file and to a directory.
    // hostilePathsReadNothingOutsideTheShare() goes through all three.
    QVERIFY(QFile::link(sharePath(QStringLiteral("sub")), sharePath(QStringLiteral("sublink"))));
    QVERIFY(QFile::link(base + QStringLiteral("/secret.txt"), sharePath(QStringLiteral("outlink.txt"))));
    QVERIFY(QFile::link(base + QStringLiteral("/outside"), sharePath(QStringLiteral("outdir"))));
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A server
    // that simply opened it would hang instead of refusing it.
    QCOMPARE(::mkfifo(QFile::encodeName(sharePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    // Names long enough that the listing outgrows one frame.
    for (int i = 0; i < 400; ++i)
        WriteFile(sharePath(QStringLiteral("wide/%1").arg(i, 3, 10, QLatin1Char('0')) + QString(97, QLatin1Char('n'))), "w");

    iSettings = std::make_unique<SettingsManager>();
    QVERIFY(iSettings->AddClient(Client(KUser, KPassword, -1)));
    iAuthentication = std::make_unique<AuthenticationManager>(*iSettings);
    iFileShareManager.AddDirToSharedFolders(iShare);
    iServer = std::make_unique<Server>(iFileShareManager, *iAuthentication);
    // Constructing the server must already have emptied the log, before it starts to listen.
    QCOMPARE(logContent(), QByteArray());
    QVERIFY(iServer->startLocal());
    iPort = quint16(iServer->serverPort());
}

// Goes in the reverse order of creation: the server was built on the authentication manager, and
// that on the settings.
void tst_PeerServer::cleanupTestCase()
{
    iServer.reset();
    iAuthentication.reset();
    iSettings.reset();
}

// Returns a link even when a step fails, so callers need no null check but do need to verify what
// they receive. After a successful login the two handshake frames are dropped, and a caller's
// first answer is frame 0. If something other than a login response came second, the frames stay
// and the caller's own checks trip over them.
std::unique_ptr<RawFrameLink> tst_PeerServer::loggedInLink()
{
    auto link = std::make_unique<RawFrameLink>(iPort);
    if (!link->waitEncrypted())
        return link;
    link->send(VersionBody(1, 1));
    link->send(LoginBody(KUser, KPassword));
    if (link->waitForFrames(2) && link->frameType(1) == ELoginResponseMessage)
        link->frames.clear();
    return link;
}

// Nothing unasked for is in the stream: the next request's answer comes next.
void tst_PeerServer::expectStreamInStep(RawFrameLink &aLink)
{
    // A stray frame sent after the earlier answers would take the place at index `before` and fail
    // the type or name check. The call leaves its own answer at the end of aLink.frames, so
    // callers must count it or remove it.
    const int before = aLink.frames.size();
    aLink.send(InfoBody(QStringLiteral("/Share/sub/a.txt")));
    QVERIFY(aLink.waitForFrames(before + 1));
    QCOMPARE(aLink.frames.size(), before + 1);
    QCOMPARE(aLink.frameType(before), quint16(EFileInfoResponseMessage));
    auto fields = Fields(aLink.frames.at(before));
    FileInfoResponse info(*fields);
    QCOMPARE(info.iFileInfo.Name(), QStringLiteral("a.txt"));
    QCOMPARE(info.iFileInfo.Size(), quint64(1));
}

void tst_PeerServer::endToEndBrowseAndFetch()
{
    // Taken before connecting, so the login line belongs to the text compared at the end.
    const int logMark = logContent().size();
    // The site is declared before the session and so is destroyed after it; the session holds a
    // pointer to it as settings provider and observer.
    TestSite site(iPort, KPassword);
    Session session(iFileShareManager);
    QSignalSpy connected(&session, &Session::Connected);
    session.ConnectToHost(&site);
    QVERIFY(connected.wait(5000));
    QVERIFY(session.IsConnected());

    // With an observer set on the request itself, the response comes back with iRequest pointing
    // to that request, which is how the root listing's path can be checked below.
    auto ask = [&](Request *aRequest) {
        aRequest->iObserver = &site;
        session.SendRequest(aRequest);
    };
    ask(new DirRequest(QStringLiteral("/")));
    ask(new DirRequest(QStringLiteral("/Share/sub/")));
    ask(new FileInfoRequest(QStringLiteral("/Share/big.bin")));
    // The three requests are sent without waiting in between. Their responses are then taken by
    // index, so this also requires answers in the order of asking.
    QTRY_COMPARE_WITH_TIMEOUT(site.iResponses.size(), 3, 5000);

    auto *root = static_cast<DirResponse *>(site.iResponses.at(0));
    QCOMPARE(root->iType, EDirResponse);
    QCOMPARE(root->iFiles.size(), 1);
    QCOMPARE(root->iFiles.at(0).Name(), QStringLiteral("Share"));
    QVERIFY(root->iFiles.at(0).IsDir());
    QCOMPARE(static_cast<DirRequest *>(root->iRequest)->iDir, QStringLiteral("/"));

    auto *sub = static_cast<DirResponse *>(site.iResponses.at(1));
    QCOMPARE(sub->iFiles.size(), 2);
    QCOMPARE(sub->iFiles.at(0).Name(), QStringLiteral("a.txt"));
    QCOMPARE(sub->iFiles.at(1).Name(), QStringLiteral("inner.txt"));
    QCOMPARE(sub->iFiles.at(1).Size(), quint64(5));

    auto *info = static_cast<FileInfoResponse *>(site.iResponses.at(2));
    QCOMPARE(info->iType, EFileInfoResponse);
    QCOMPARE(info->iFileInfo.Name(), QStringLiteral("big.bin"));
    QCOMPARE(info->iFileInfo.Size(), quint64(iBigFile.size()));
    QCOMPARE(info->iFileInfo.FileType(), EFile);
    // Clearing the list makes the download's parts start at index 0; the entries are owned here,
    // so they are deleted first.
    qDeleteAll(site.iResponses);
    site.iResponses.clear();

    // A download's session: every response goes to one observer.
    const quint64 offset = 12345;
    // Responses that reach the session's general observer carry no request, hence the check for a
    // null iRequest in the loop below. One request brings many responses: from offset 12345, the
    // 287662 remaining bytes come in parts, followed by the checksum response that marks the end.
    session.SetResponseObserver(&site);
    session.SendRequest(new MultipleFilePartRequest(QStringLiteral("/Share/big.bin"), offset, 0, 1000, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!site.iResponses.isEmpty() && site.iResponses.last()->iType == EFileCRCResponse, 10000);
    QByteArray fetched;
    for (int i = 0; i < site.iResponses.size() - 1; ++i) {
        Response *response = site.iResponses.at(i);
        QCOMPARE(response->iType, EFilePartResponse);
        QVERIFY(!response->iRequest);
        fetched += static_cast<FilePartResponse *>(response)->iData;
    }
    QCOMPARE(fetched.size(), iBigFile.size() - int(offset));
    QVERIFY(fetched == iBigFile.mid(int(offset)));
    auto *marker = static_cast<FileCRCResponse *>(site.iResponses.last());
    QCOMPARE(marker->iChecksums, QList<quint16>{123});
    QCOMPARE(marker->iChecksumChunkSize, 50000);

    // Retried for a while, as the completion line need not be in the file at the moment the end
    // marker arrives.
    QTRY_COMPARE_WITH_TIMEOUT(logContent().mid(logMark),
                              QByteArray("<alice> logged in\n"
                                         "<alice> started download of /Share/big.bin\n"
                                         "<alice> completed download of /Share/big.bin\n"),
                              5000);
}

void tst_PeerServer::refusedLoginShowsAsDisconnect()
{
    TestSite site(iPort, QStringLiteral("wrong"));
    Session session(iFileShareManager);
    QSignalSpy connected(&session, &Session::Connected);
    QSignalSpy disconnected(&session, &Session::Disconnected);
    session.ConnectToHost(&site);
    // Connected is emitted even though the password is wrong, so that signal does not prove an
    // accepted login. The refusal shows only in the Disconnected signal that follows.
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
    QVERIFY(!session.IsConnected());
}

void tst_PeerServer::handshakeOrderIsEnforced_data()
{
    // A row holds the bodies to send, the types of the frames expected back in order, whether the
    // server then closes the connection, and the exact text added to the log.
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<QList<quint16>>("answers");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("log");

    const QByteArray version = VersionBody(1, 1);
    const QByteArray login = LoginBody(KUser, KPassword);
    const QByteArray wrong = LoginBody(KUser, QStringLiteral("guess"));
    const QByteArray dir = DirBody(QStringLiteral("/Share/"));
    QTest::newRow("listing before anything")
        << QList<QByteArray>{dir} << QList<quint16>{} << true << QByteArray();
    QTest::newRow("login before the version")
        << QList<QByteArray>{login, dir} << QList<quint16>{} << true << QByteArray();
    // The login after the early listing is valid, but it must have no effect: neither a login
    // response nor a log line appears.
    QTest::newRow("listing between version and login")
        << QList<QByteArray>{version, dir, login} << QList<quint16>{EVersionResponseMessage} << true << QByteArray();
    QTest::newRow("upload asked for before login")
        << QList<QByteArray>{version, MultiBody(QStringLiteral("/Share/big.bin"), 0)}
        << QList<quint16>{EVersionResponseMessage} << true << QByteArray();
    QTest::newRow("unknown code before login")
        << QList<QByteArray>{version, UnknownBody(20)} << QList<quint16>{EVersionResponseMessage} << true << QByteArray();
    QTest::newRow("wrong password")
        << QList<QByteArray>{version, wrong, dir} << QList<quint16>{EVersionResponseMessage} << true
        << QByteArray("<alice> failed to login\n");
    QTest::newRow("unknown user, name as sent")
        << QList<QByteArray>{version, LoginBody(QStringLiteral("<b o b>"), KPassword)}
        << QList<quint16>{EVersionResponseMessage} << true << QByteArray("<<b o b>> failed to login\n");
    // The line breaks in the name are logged as the visible characters \r\n, so the attempt stays
    // on one line and the "<alice> logged in" inside it can't be read as an entry of its own.
    QTest::newRow("user name with line breaks forges no line")
        << QList<QByteArray>{version, LoginBody(QStringLiteral("x> failed\r\n<alice> logged in"), KPassword)}
        << QList<quint16>{EVersionResponseMessage} << true
        << QByteArray("<x> failed\\r\\n<alice> logged in> failed to login\n");
    // The correct login is already in the server's buffer when the wrong one is refused. It must
    // be discarded, or a refusal could be followed by a session after all.
    QTest::newRow("pipelined second login after a refusal")
        << QList<QByteArray>{version, wrong, login, dir} << QList<quint16>{EVersionResponseMessage} << true
        << QByteArray("<alice> failed to login\n");
    QTest::newRow("other version, pipelined login unanswered")
        << QList<QByteArray>{VersionBody(1, 2), login, dir} << QList<quint16>{EVersionResponseMessage} << true
        << QByteArray();
    // Once logged in, the same kinds of message that close an earlier connection are skipped. The
    // second login adds neither an answer nor a log line, and the listing at the end shows that
    // the stream is still read correctly.
    QTest::newRow("after login: unknown code, second version and login ignored")
        << QList<QByteArray>{version, login, UnknownBody(14), UnknownBody(99), version, login, dir}
        << QList<quint16>{EVersionResponseMessage, ELoginResponseMessage, EDirResponseMessage} << false
        << QByteArray("<alice> logged in\n");
}

void tst_PeerServer::handshakeOrderIsEnforced()
{
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(QList<quint16>, answers);
    QFETCH(bool, closes);
    QFETCH(QByteArray, log);

    const int logMark = logContent().size();
    RawFrameLink link(iPort);
    QVERIFY(link.waitEncrypted());
    // All in one write, so the server meets them in one read.
    QByteArray stream;
    // Each body gets its length in front as two bytes, high byte first. A six-byte version body is
    // preceded by 00 06.
    for (const QByteArray &body : bodies) {
        QByteArray frame(2, '\0');
        frame[0] = char(body.size() >> 8);
        frame[1] = char(body.size() & 0xFF);
        stream += frame + body;
    }
    link.sendRaw(stream);
    if (closes) {
        QVERIFY(link.waitClosed());
    } else {
        QVERIFY(link.waitForFrames(answers.size()));
        // Proves that nothing beyond the expected answers was sent. The probe's own answer is then
        // removed, so that the list of types below holds only what the row asked for.
        expectStreamInStep(link);
        link.frames.removeLast();
    }
    QList<quint16> types;
    for (int i = 0; i < link.frames.size(); ++i)
        types << link.frameType(i);
    QCOMPARE(types, answers);
    if (!answers.isEmpty()) {
        // The server answers with its own version whatever the peer said.
        QCOMPARE(link.frames.at(0), QByteArray::fromHex("000B00010001"));
    }
    QCOMPARE(logContent().mid(logMark), log);
}

void tst_PeerServer::hostilePathsReadNothingOutsideTheShare_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    // The share lies directly under the base directory, so /Share/../secret.txt names a real file.
    // Following sublink on disk leads to Share/sub, whose two parent steps reach the base and the
    // secret again. The FIFO is inside the share but is no regular file, and no shared folder is
    // called Other.
    const QStringList paths{
        QStringLiteral(".."),
        QStringLiteral("/Share/../secret.txt"),
        QStringLiteral("/Share/outlink.txt"),
        QStringLiteral("/Share/outdir/o.txt"),
        QStringLiteral("/Share/sublink/../../secret.txt"),
        QStringLiteral("/Share/fifo"),
        QStringLiteral("/Other/secret.txt"),
    };
    // The index into this array is the `kind` that the test switches on, so the two orders must
    // stay the same. Seven paths times four kinds give 28 rows.
    const char *kinds[] = {"file information", "file part", "upload", "listing"};
    for (const QString &path : paths) {
        for (int kind = 0; kind < 4; ++kind)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(kinds[kind]), path))) << path << kind;
    }
}

void tst_PeerServer::hostilePathsReadNothingOutsideTheShare()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    auto link = loggedInLink();
    // Stops here if the login went wrong, since leftover handshake frames would be mistaken for
    // answers.
    QVERIFY(link->frames.isEmpty());
    const int logMark = logContent().size();
    switch (kind) {
    case 0: {
        // Answered with the empty record; the connection stays.
        link->send(InfoBody(path));
        QVERIFY(link->waitForFrames(1));
        QCOMPARE(link->frameType(0), quint16(EFileInfoResponseMessage));
        auto fields = Fields(link->frames.at(0));
        FileInfoResponse info(*fields);
        QVERIFY(info.iFileInfo.Name().isEmpty());
        QCOMPARE(info.iFileInfo.Size(), quint64(0));
        QCOMPARE(info.iFileInfo.FileType(), EFile);
        expectStreamInStep(*link);
        break;
    }
    case 1:
        // A part response has no form for a refusal that this test accepts: the server must close
        // the connection without sending any frame.
        link->send(PartBody(path, 0, 1000));
        QVERIFY(link->waitClosed());
        QVERIFY(link->frames.isEmpty());
        break;
    case 2:
        link->send(MultiBody(path, 0));
        QVERIFY(link->waitClosed());
        QVERIFY(link->frames.isEmpty());
        // The start of the download is logged with the path as sent, even though the upload is
        // then refused; no completion line may follow.
        QCOMPARE(logContent().mid(logMark), QByteArray("<alice> started download of ") + path.toUtf8() + '\n');
        break;
    case 3:
        link->send(DirBody(path + QLatin1Char('/')));
        QVERIFY(link->waitForFrames(1));
        // An empty listing: type 0001 and a count of 0000. A refused listing, unlike a refused
        // part or upload, leaves the connection open.
        QCOMPARE(link->frames.at(0), QByteArray::fromHex("00010000"));
        expectStreamInStep(*link);
        break;
    }
    QVERIFY(!link->received.contains(KSecret));
}

void tst_PeerServer::oversizedListingKeepsEntriesThatFit()
{
    auto link = loggedInLink();
    link->send(DirBody(QStringLiteral("/Share/wide/")));
    QVERIFY(link->waitForFrames(1));
    const QByteArray body = link->frames.at(0);
    // 65535 is the largest body that the two-byte length in front of a frame can describe.
    QVERIFY(body.size() <= 65535);
    auto fields = Fields(body);
    DirResponse listing(*fields);
    // Each record: 4 + 2 * 100 name bytes, 8 size bytes, 4 type bytes.
    const int fitting = (65535 - 4) / 216;
    QCOMPARE(listing.iFiles.size(), fitting);
    for (int i = 0; i < fitting; ++i)
        QVERIFY(listing.iFiles.at(i).Name().startsWith(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'))));
    expectStreamInStep(*link);
}

void tst_PeerServer::filePartSizeIsClampedToOneFrame_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expected");
    QTest::newRow("small part") << quint64(10) << 100 << 100;
    // 65529 data bytes leave 6 of the 65535 for the type and the other fields. INT_MAX below would
    // overflow if a header size were added to it before clamping.
    QTest::newRow("larger than a frame") << quint64(0) << 70000 << 65529;
    QTest::newRow("largest int") << quint64(0) << INT_MAX << 65529;
    // A negative size and an offset beyond the 300007 bytes of the file are both answered with an
    // empty part, not with a closed connection.
    QTest::newRow("negative") << quint64(0) << -5 << 0;
    QTest::newRow("offset past the end") << quint64(400000) << 100 << 0;
}

void tst_PeerServer::filePartSizeIsClampedToOneFrame()
{
    QFETCH(quint64, offset);
    QFETCH(int, size);
    QFETCH(int, expected);
    auto link = loggedInLink();
    link->send(PartBody(QStringLiteral("/Share/big.bin"), offset, size));
    QVERIFY(link->waitForFrames(1));
    QCOMPARE(link->frameType(0), quint16(EFilePartResponseMessage));
    auto fields = Fields(link->frames.at(0));
    FilePartResponse part(*fields);
    QCOMPARE(part.iData.size(), expected);
    // For the offset past the end, mid() also gives an empty array, so the comparison holds for
    // every row.
    QVERIFY(part.iData == iBigFile.mid(int(offset), expected));
    expectStreamInStep(*link);
}

void tst_PeerServer::uploadSendsPartsThenEndMarker_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QList<int>>("parts");
    QTest::addColumn<bool>("completes");
    // Parts are 50000 bytes until the rest is smaller. From offset 7 the remaining 119993 bytes
    // split into 50000, 50000 and 19993: parts are counted from the offset, not from multiples of
    // 50000 in the file.
    QTest::newRow("120000 bytes from 0") << "f120000" << quint64(0) << QList<int>{50000, 50000, 20000} << true;
    QTest::newRow("120000 bytes from 100000") << "f120000" << quint64(100000) << QList<int>{20000} << true;
    QTest::newRow("100000 bytes, no empty part") << "f100000" << quint64(0) << QList<int>{50000, 50000} << true;
    QTest::newRow("offset not on a part boundary") << "f120000" << quint64(7) << QList<int>{50000, 50000, 19993} << true;
    // Nothing left to send still ends with the end marker, so the asker never waits.
    QTest::newRow("empty file") << "empty" << quint64(0) << QList<int>{} << true;
    QTest::newRow("offset at the end") << "f120000" << quint64(120000) << QList<int>{} << true;
    // Unlike an offset exactly at the end, this one gets the end marker but no completion line in
    // the log.
    QTest::newRow("offset past the end, not complete") << "f120000" << quint64(130000) << QList<int>{} << false;
}

void tst_PeerServer::uploadSendsPartsThenEndMarker()
{
    QFETCH(QString, file);
    QFETCH(quint64, offset);
    QFETCH(QList<int>, parts);
    QFETCH(bool, completes);
    QFile local(sharePath(file));
    QVERIFY(local.open(QIODevice::ReadOnly));
    const QByteArray content = local.readAll();
    const QString publicPath = QStringLiteral("/Share/") + file;

    auto link = loggedInLink();
    const int logMark = logContent().size();
    link->send(MultiBody(publicPath, offset));
    // One frame more than there are parts, for the end marker.
    const int frames = parts.size() + 1;
    QVERIFY(link->waitForFrames(frames));
    // The probe is answered only after the end marker, so by now the upload is over and the log
    // can be read once, without retrying. The frame count below includes the probe's answer.
    expectStreamInStep(*link);
    QCOMPARE(link->frames.size(), frames + 1);
    QByteArray data;
    for (int i = 0; i < parts.size(); ++i) {
        QCOMPARE(link->frameType(i), quint16(EFilePartResponseMessage));
        auto fields = Fields(link->frames.at(i));
        FilePartResponse part(*fields);
        QCOMPARE(part.iData.size(), parts.at(i));
        data += part.iData;
    }
    QVERIFY(data == content.mid(int(offset)));
    QCOMPARE(link->frames.at(parts.size()), KEndMarker);
    QByteArray log = "<alice> started download of " + publicPath.toUtf8() + '\n';
    if (completes)
        log += "<alice> completed download of " + publicPath.toUtf8() + '\n';
    QCOMPARE(logContent().mid(logMark), log);
}

void tst_PeerServer::uploadStopsAtTheSizeFoundAtStart()
{
    // Large enough that the connection backs up long before the end.
    const qint64 size = 20025000;
    const QString name = sharePath(QStringLiteral("grow.bin"));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
    auto link = loggedInLink();
    // While the link doesn't read, the server can't get rid of its data, so the upload is still
    // under way when the file is changed.
    link->setPaused(true);
    link->send(MultiBody(QStringLiteral("/Share/grow.bin"), 0));
    // The file may grow only after the upload has begun; otherwise the larger size would rightly
    // be the one found at the start.
    QTRY_VERIFY_WITH_TIMEOUT(logContent().endsWith("started download of /Share/grow.bin\n"), 5000);
    {
        // The resized file holds only zero bytes, so a 'G' in a part can come only from this
        // addition. Leaving the block closes the file, which puts the bytes in place before the
        // link reads again.
        QFile f(name);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(QByteArray(100000, 'G')), qint64(100000));
    }
    link->setPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(!link->frames.isEmpty() && link->frames.last() == KEndMarker, 20000);
    qint64 total = 0;
    int last = 0;
    for (int i = 0; i < link->frames.size() - 1; ++i) {
        auto fields = Fields(link->frames.at(i));
        FilePartResponse part(*fields);
        QVERIFY(!part.iData.contains('G'));
        total += part.iData.size();
        last = int(part.iData.size());
    }
    QCOMPARE(total, size);
    QCOMPARE(last, 25000);
    QFile::remove(name);
}

void tst_PeerServer::uploadThatCannotReadClosesTheConnection()
{
    const qint64 size = 20000000;
    const QString name = sharePath(QStringLiteral("shrink.bin"));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
    auto link = loggedInLink();
    // Taken after the login, so the log text compared at the end begins with the download's start
    // line.
    const int logMark = logContent().size();
    link->setPaused(true);
    link->send(MultiBody(QStringLiteral("/Share/shrink.bin"), 0));
    QTRY_VERIFY_WITH_TIMEOUT(logContent().endsWith("started download of /Share/shrink.bin\n"), 5000);
    // Cutting the file to nothing in mid-upload makes the promised bytes unavailable. The peer
    // must not be told that the transfer ended normally, so the connection is closed instead.
    QVERIFY(QFile::resize(name, 0));
    link->setPaused(false);
    // Parts already sent before the cut still have to be drained before the close is seen, hence
    // the long timeout.
    QVERIFY(link->waitClosed(20000));
    qint64 total = 0;
    for (int i = 0; i < link->frames.size(); ++i) {
        // Being all part responses, the frames include no end marker, which is how the asker can
        // tell a broken upload from a finished one.
        QCOMPARE(link->frameType(i), quint16(EFilePartResponseMessage));
        auto fields = Fields(link->frames.at(i));
        total += FilePartResponse(*fields).iData.size();
    }
    QVERIFY(total < size);
    QCOMPARE(logContent().mid(logMark), QByteArray("<alice> started download of /Share/shrink.bin\n"));
    QFile::remove(name);
}

void tst_PeerServer::monitorsListAndReportSessions()
{
    // A server of its own, because the test deletes it halfway and counts its sessions exactly;
    // the shared server must survive.
    auto server = std::make_unique<Server>(iFileShareManager, *iAuthentication);
    QVERIFY(server->startLocal());
    ServerMonitor monitor;
    QVERIFY(monitor.SessionMonitors().isEmpty());
    monitor.SetServer(server.get());
    QSignalSpy added(&monitor, &ServerMonitor::SessionMonitorAdded);
    QSignalSpy removed(&monitor, &ServerMonitor::SessionMonitorRemoved);

    auto first = std::make_unique<RawFrameLink>(quint16(server->serverPort()));
    // The second link is opened only once the first has been reported, which fixes the order of
    // the monitors checked below. A session is listed as soon as it connects, before any login.
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 5000);
    auto second = std::make_unique<RawFrameLink>(quint16(server->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, 5000);
    const QList<SessionMonitor *> both = monitor.SessionMonitors();
    QCOMPARE(both.size(), 2);
    QCOMPARE(both.at(0), added.at(0).at(0).value<SessionMonitor *>());
    QCOMPARE(both.at(1), added.at(1).at(0).value<SessionMonitor *>());
    QCOMPARE(both.at(0)->Ip(), QStringLiteral("127.0.0.1"));
    QCOMPARE(both.at(0)->LastActionType(), int(EOtherAction));

    // What the first peer last did shows through its monitor.
    first->send(VersionBody(1, 1));
    first->send(LoginBody(KUser, KPassword));
    // The link's frames are not cleared in this test, so the numbers waited for add up: two for
    // the handshake, then one for each request.
    QVERIFY(first->waitForFrames(2));
    QCOMPARE(both.at(0)->User(), KUser);
    QCOMPARE(both.at(0)->LastActionType(), int(ELoginAction));
    QCOMPARE(both.at(0)->LastActionResource(), KUser);
    first->send(DirBody(QStringLiteral("/Share/sub/")));
    QVERIFY(first->waitForFrames(3));
    QCOMPARE(both.at(0)->LastActionType(), int(EBrowseAction));
    QCOMPARE(both.at(0)->LastActionResource(), QStringLiteral("/Share/sub/"));
    first->send(InfoBody(QStringLiteral("/Share/sub/a.txt")));
    QVERIFY(first->waitForFrames(4));
    // An information request counts as no particular action and also wipes the resource left by
    // the listing.
    QCOMPARE(both.at(0)->LastActionType(), int(EOtherAction));
    QVERIFY(both.at(0)->LastActionResource().isEmpty());

    first.reset();
    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 5000);
    // Only the pointer's value is compared here. The monitor has been reported as removed, so
    // nothing should be read through it any more.
    QCOMPARE(removed.at(0).at(0).value<SessionMonitor *>(), both.at(0));
    QCOMPARE(monitor.SessionMonitors(), QList<SessionMonitor *>{both.at(1)});

    // Deleting the server reports the remaining session while it still exists.
    SessionMonitor *remaining = both.at(1);
    // The second peer never logged in, so its user is empty. Starting from a different text shows
    // whether the slot ran at all.
    QString userSeen = QStringLiteral("not reported");
    connect(&monitor, &ServerMonitor::SessionMonitorRemoved, this,
            [&](SessionMonitor *aMonitor) { userSeen = aMonitor->User(); });
    server.reset();
    // Checked without waiting: the removal has to be reported from within the server's
    // destruction, while the slot above can still call User() on the monitor.
    QCOMPARE(removed.size(), 2);
    QCOMPARE(removed.at(1).at(0).value<SessionMonitor *>(), remaining);
    QCOMPARE(userSeen, QString());
    QVERIFY(monitor.SessionMonitors().isEmpty());
    QVERIFY(second->waitClosed());
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file is
// included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_PeerServer)
#include "tst_peerserver.moc"
