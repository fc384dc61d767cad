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
class AdminSession : public ServerSessionBase
{
    Q_OBJECT
public:
    AdminSession(ServerController& aServerController, Socket* aSocket,
                 QByteArray const& aAdminToken);
    ~AdminSession() override;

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

private:
    void Init();
    void processMessage(Buffer& aMessage);

    Socket* iSocket;
    HTTPConnectionHandler iHTTPConnectionHandler;
    XMLRPCHandler iXMLRPCHandler;
};

#endif // ADMINSESSION_H
