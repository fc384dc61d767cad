#include "testsupport/fakeadminserver.h"

#include <QCryptographicHash>
#include <QTest>

#include "admintoken.h"
#include "serverconnectionhandler.h"
#include "testsupport/fakeadminsession.h"
#include "testsupport/fakereplies.h"
#include "testsupport/xmlrpcvaluetext.h"

QString FakeAdminServer::Request::text() const
{
    return xmlrpcCallText(iMethod, iParameters);
}

FakeAdminServer::FakeAdminServer(QObject* aParent)
    : SocketServerBase(aParent), iToken(AdminToken::generate()), iRequireToken(true),
      iHoldReplies(false), iAcceptedConnections(0)
{
    if (!startLocal())
        qWarning() << "FakeAdminServer: cannot listen on 127.0.0.1";
}

FakeAdminServer::~FakeAdminServer()
{
    // The base deletes the sessions; none may call back from now on.
    iSessions.clear();
}

quint16 FakeAdminServer::port() const
{
    return serverPort();
}

QByteArray FakeAdminServer::token() const
{
    return iToken;
}

// Leaves open connections alone. A client linked by connectClient() before the change goes on
// sending the old token, which then no longer matches.
void FakeAdminServer::setToken(const QByteArray& aToken)
{
    iToken = aToken;
}

void FakeAdminServer::setRequireToken(bool aRequire)
{
    iRequireToken = aRequire;
}

QSslCertificate FakeAdminServer::certificate() const
{
    return QSslCertificate(localCertificate().toLatin1(), QSsl::Pem);
}

QString FakeAdminServer::certificateSha256() const
{
    // Gives the form that connectToRemoteServer() takes as a fingerprint: bytes 0xab 0x0c become
    // "AB:0C", and the 32 bytes of the digest make 95 characters.
    return QString::fromLatin1(
        certificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

void FakeAdminServer::connectClient(ServerConnectionHandler& aHandler) const
{
    aHandler.connectToRemoteServer(QStringLiteral("127.0.0.1"), port(), QString::fromLatin1(iToken),
                                   certificateSha256());
}

void FakeAdminServer::setReply(const QString& aMethod, const QByteArray& aDocument)
{
    // Stays in force for every later request of the method until it is set again; queued replies
    // go first.
    iReplies.insert(aMethod, aDocument);
}

void FakeAdminServer::queueReply(const QString& aMethod, const QByteArray& aDocument)
{
    queueReplyBodies(aMethod, {aDocument});
}

void FakeAdminServer::queueReplyBodies(const QString& aMethod, const QList<QByteArray>& aBodies)
{
    // The bodies form one entry of the queue, so a single request takes them all. With bodies B
    // and C queued together and A set by setReply(), the first getsites gets B and C, the next one
    // A.
    iQueuedReplies[aMethod].append(aBodies);
}

void FakeAdminServer::sendUnasked(const QByteArray& aDocument)
{
    for (FakeAdminSession* session : iSessions)
        session->sendUnasked(aDocument);
}

void FakeAdminServer::setHoldReplies(bool aHold)
{
    // Changed before the sessions are released, so that holdsReplies() already answers false while
    // they send.
    iHoldReplies = aHold;
    if (aHold)
        return;
    // Loops over a copy, because a session that ends meanwhile is removed from iSessions by
    // sessionRemoved().
    const QList<FakeAdminSession*> sessions = iSessions;
    for (FakeAdminSession* session : sessions)
        session->release();
}

bool FakeAdminServer::holdsReplies() const
{
    return iHoldReplies;
}

void FakeAdminServer::notify(const QStringList& aNames)
{
    for (FakeAdminSession* session : iSessions)
        session->notify(aNames);
}

void FakeAdminServer::closeConnections()
{
    // A copy again: if close() leads to sessionRemoved(), the list shrinks during the loop. Of
    // three sessions in the list itself, removing the first would move the second into its place
    // and the loop would pass over it.
    const QList<FakeAdminSession*> sessions = iSessions;
    for (FakeAdminSession* session : sessions)
        session->close();
}

const QList<FakeAdminServer::Request>& FakeAdminServer::requests() const
{
    return iRequests;
}

QStringList FakeAdminServer::methods() const
{
    QStringList names;
    for (const Request& request : iRequests)
        names << request.iMethod;
    return names;
}

void FakeAdminServer::clearRequests()
{
    iRequests.clear();
}

bool FakeAdminServer::waitForRequests(int aCount, int aTimeoutMs)
{
    // Waiting runs the event loop, so the server goes on serving its sockets in the meantime. The
    // count is the total since the last clearRequests(): with 3 recorded, waiting for one more
    // takes 4. False means that the time ran out.
    return QTest::qWaitFor([&] { return iRequests.count() >= aCount; }, aTimeoutMs);
}

int FakeAdminServer::openConnections() const
{
    return iSessions.count();
}

int FakeAdminServer::acceptedConnections() const
{
    return iAcceptedConnections;
}

bool FakeAdminServer::waitForConnections(int aCount, int aTimeoutMs)
{
    // Counts connections ever accepted, not those open: after a client has dropped its link and
    // made it again the count is 2, with one session open.
    return QTest::qWaitFor([&] { return iAcceptedConnections >= aCount; }, aTimeoutMs);
}

QByteArray FakeAdminServer::defaultReply(const QString& aMethod)
{
    static const QStringList listings = {"dir",      "getdownloads", "getsites",
                                         "getusers", "getshares",    "getonlinesites"};
    static const QStringList changes = {
        "download",           "pausedownload", "resumedownload", "canceldownload", "addsite",
        "removesite",         "adduser",       "removeuser",     "addshare",       "removeshare",
        "setserverproperties"};
    // There is no default document for this method; the empty array tells the caller so. Names are
    // compared exactly, case included, and one found nowhere below gets the fault.
    if (aMethod == QLatin1String("notificationrequest"))
        return QByteArray();
    if (listings.contains(aMethod))
        return FakeReplies::names({});
    if (changes.contains(aMethod))
        return FakeReplies::code(0);
    if (aMethod == QLatin1String("getserverproperties"))
        return FakeReplies::serverProperties({25000, QStringLiteral("./downloads/")});
    return FakeReplies::fault(2, QStringLiteral("Unknown request or parameters of wrong type"));
}

void FakeAdminServer::setMaxRequestBodySize(qint64 aSize)
{
    iMaxRequestBodySize = aSize;
    for (FakeAdminSession* session : iSessions)
        session->setMaxRequestBodySize(aSize);
}

ServerSessionBase* FakeAdminServer::createSession(Socket* aSocket)
{
    // Sessions are numbered from 1, and a number is never used twice.
    auto* session = new FakeAdminSession(*this, aSocket, ++iAcceptedConnections);
    iSessions.append(session);
    return session;
}

void FakeAdminServer::sessionRemoved(ServerSessionBase* aSession)
{
    // The cast holds because createSession() makes no other type. The pointer is only compared,
    // not followed.
    iSessions.removeOne(static_cast<FakeAdminSession*>(aSession));
}

QList<QByteArray> FakeAdminServer::takeScriptedReply(const QString& aMethod)
{
    auto queued = iQueuedReplies.find(aMethod);
    // A queue stays in the map after its last entry is taken, so finding the method is not enough.
    if (queued != iQueuedReplies.end() && !queued->isEmpty())
        return queued->takeFirst();
    auto set = iReplies.constFind(aMethod);
    if (set != iReplies.constEnd())
        return {*set};
    // An empty list means that nothing was scripted. A scripted empty body is different: it comes
    // as a list with one empty array.
    return {};
}

void FakeAdminServer::record(const Request& aRequest)
{
    // Stored before the signal, so that a slot can read requests() at the index it is given; the
    // first request has index 0.
    iRequests.append(aRequest);
    emit requestReceived(iRequests.count() - 1);
}

bool FakeAdminServer::acceptsToken(const QByteArray& aToken) const
{
    // When no token is required, any token passes, an empty one included.
    return !iRequireToken || AdminToken::matches(iToken, aToken);
}
