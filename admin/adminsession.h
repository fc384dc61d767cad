#ifndef ADMINSESSION_H
#define ADMINSESSION_H

#include <QAbstractSocket>
#include <QByteArray>

#include "http/httpconnectionhandler.h"
#include "net/serversessionbase.h"
#include "xmlrpchandler.h"

class Buffer;
class ServerController;
class Socket;

// One administration connection: the HTTP framing over the accepted socket,
// the request handler behind it, and between them the plumbing that hands
// each request body to the handler and each reply back to the framing.
// A request whose token is missing or wrong is answered 401 as soon as its
// header is complete, and the connection is closed.
//
// A client that sends requests and does not read the replies is held back:
// while more than KMaxUnsentBytes of replies wait unsent, no further request
// is dispatched, and once KMaxQueuedRequests wait in the request handler, no
// further request is read, so TCP holds the rest with the client.
class AdminSession : public ServerSessionBase
{
    Q_OBJECT
public:
    // A few replies' worth; a long listing alone may pass it.
    static constexpr qint64 KMaxUnsentBytes = 256 * 1024;
    // Enough for a client's pipeline behind a "dir" that holds the queue.
    static constexpr int KMaxQueuedRequests = 8;

    AdminSession(ServerController& aServerController, Socket* aSocket,
                 QByteArray const& aAdminToken);
    ~AdminSession() override;

    // Reply bytes written and not yet taken by the network.
    qint64 unsentBytes() const;
    // Requests received whole and not yet answered: waiting in the framing
    // or queued in the request handler.
    int unansweredRequests() const;

signals:
    void Connected();
    void Disconnected();
    void Error();

private slots:
    void socketConnectedSlot();
    void socketDisconnectedSlot();
    void socketErrorSlot(QAbstractSocket::SocketError aError);
    void readMessagesSlot();
    bool sendReply(QByteArray aData);
    void scheduleResume();
    void resumeSlot();

private:
    void Init();
    void processMessage(Buffer& aMessage);
    bool handingOverPaused() const;

    Socket* iSocket;
    HTTPConnectionHandler iHTTPConnectionHandler;
    XMLRPCHandler iXMLRPCHandler;
    bool iResumeScheduled;
};

#endif // ADMINSESSION_H
