/*
 * Runs one client connection of the fake server: each request body that the HTTP handler has
 * framed is parsed, recorded with the server and answered from its script. Scripted, default and
 * unasked documents alike leave through send(), which queues them while the server holds replies
 * and drops them once the connection is closed. The parked poll and the pending change names
 * belong to the connection, so answer() and notify() both read and reset them.
 */
#include "testsupport/fakeadminsession.h"

#include "net/socket.h"
#include "protocol/buffer.h"
#include "testsupport/fakeadminserver.h"
#include "testsupport/fakereplies.h"
#include "xmlrpc/xmlrpcparser.h"

FakeAdminSession::FakeAdminSession(FakeAdminServer& aServer, Socket* aSocket, int aNumber)
    : ServerSessionBase(nullptr), iServer(aServer), iSocket(aSocket),
      iHTTPConnectionHandler(aSocket), iNumber(aNumber), iPollParked(false), iClosed(false)
{
    connect(&iHTTPConnectionHandler, &HTTPConnectionHandler::newMessagesAvailable, this,
            &FakeAdminSession::readMessagesSlot);
    connect(&iHTTPConnectionHandler, &HTTPConnectionHandler::disconnected, this,
            &FakeAdminSession::Disconnected);
    // Takes over a limit set before this connection was accepted. With 0, none was set and the
    // handler keeps its own.
    if (iServer.iMaxRequestBodySize > 0)
        iHTTPConnectionHandler.setMaxBodySize(iServer.iMaxRequestBodySize);
}

void FakeAdminSession::setMaxRequestBodySize(qint64 aSize)
{
    iHTTPConnectionHandler.setMaxBodySize(aSize);
}

FakeAdminSession::~FakeAdminSession() = default;

void FakeAdminSession::readMessagesSlot()
{
    const int count = iHTTPConnectionHandler.numberOfMessagesAvailable();
    // handle() sets iClosed when it refuses a token, so the rest of the batch is neither recorded
    // nor answered.
    for (int i = 0; i < count && !iClosed; ++i) {
        QByteArray token;
        Buffer* message = iHTTPConnectionHandler.takeFirstMessage(&token);
        if (!message)
            break;
        const QByteArray body = message->ByteArray();
        delete message;
        handle(body, token);
    }
}

void FakeAdminSession::handle(const QByteArray& aBody, const QByteArray& aToken)
{
    FakeAdminServer::Request request;
    request.iConnection = iNumber;
    request.iToken = aToken;
    request.iBody = aBody;
    XMLRPCParser parser;
    connect(&parser, &XMLRPCParser::foundMethodCall, this,
            [&request](const QString& aName, GenericParameterList& aParameters) {
                // The first call of a body; the client sends one per body.
                if (request.iMethod.isEmpty()) {
                    request.iMethod = aName;
                    request.iParameters = aParameters;
                }
            });
    parser.parse(aBody);
    // Recorded before the token is checked, so refused requests and bodies without a call can be
    // seen by the test too.
    iServer.record(request);

    if (!iServer.acceptsToken(aToken)) {
        iClosed = true;
        iHTTPConnectionHandler.sendUnauthorizedAndClose();
        return;
    }
    // As the real server does, a body without a call gets no answer.
    if (!request.iMethod.isEmpty())
        answer(request.iMethod);
}

void FakeAdminSession::answer(const QString& aMethod)
{
    // The poll came first, so its answer must go first; otherwise the new request's reply would
    // take its place.
    if (iPollParked) {
        iPollParked = false;
        send(FakeReplies::names({}));
    }
    // A script wins even for a poll; pending names then stay for a later one.
    QList<QByteArray> bodies = iServer.takeScriptedReply(aMethod);
    if (bodies.isEmpty() && aMethod == QLatin1String("notificationrequest")) {
        if (iPendingNames.isEmpty()) {
            iPollParked = true;
            return;
        }
        bodies = {FakeReplies::names(iPendingNames)};
        iPendingNames.clear();
    }
    if (bodies.isEmpty())
        bodies = {FakeAdminServer::defaultReply(aMethod)};
    for (const QByteArray& body : bodies)
        send(body);
}

void FakeAdminSession::sendUnasked(const QByteArray& aDocument)
{
    send(aDocument);
}

void FakeAdminSession::notify(const QStringList& aNames)
{
    // Names are merged first, so a parked poll gets them at once and otherwise the next unscripted
    // poll does.
    for (const QString& name : aNames) {
        if (!iPendingNames.contains(name))
            iPendingNames.append(name);
    }
    if (!iPollParked || iPendingNames.isEmpty())
        return;
    iPollParked = false;
    send(FakeReplies::names(iPendingNames));
    iPendingNames.clear();
}

void FakeAdminSession::send(const QByteArray& aDocument)
{
    if (iClosed)
        return;
    if (iServer.holdsReplies()) {
        iHeldReplies.append(aDocument);
        return;
    }
    iHTTPConnectionHandler.sendResponse(aDocument);
}

void FakeAdminSession::release()
{
    // Emptied before sending, because send() appends to iHeldReplies again if the server still
    // holds.
    const QList<QByteArray> held = iHeldReplies;
    iHeldReplies.clear();
    for (const QByteArray& document : held)
        send(document);
}

void FakeAdminSession::close()
{
    if (iClosed)
        return;
    iClosed = true;
    iSocket->disconnectFromHost();
}
