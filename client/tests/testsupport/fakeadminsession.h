#ifndef FAKEADMINSESSION_H
#define FAKEADMINSESSION_H

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "http/httpconnectionhandler.h"
#include "net/serversessionbase.h"

class FakeAdminServer;
class Socket;

// One connection of the FakeAdminServer: frames requests, lets the server
// record and script them, and answers in order.
class FakeAdminSession : public ServerSessionBase
{
    Q_OBJECT

public:
    FakeAdminSession(FakeAdminServer& aServer, Socket* aSocket, int aNumber);
    ~FakeAdminSession() override;

    void notify(const QStringList& aNames);
    void setMaxRequestBodySize(qint64 aSize);
    void sendUnasked(const QByteArray& aDocument);
    // Sends the answers held so far.
    void release();
    void close();

signals:
    void Disconnected();

private slots:
    void readMessagesSlot();

private:
    void handle(const QByteArray& aBody, const QByteArray& aToken);
    void answer(const QString& aMethod);
    void send(const QByteArray& aDocument);

    FakeAdminServer& iServer;
    Socket* iSocket;
    HTTPConnectionHandler iHTTPConnectionHandler;
    int const iNumber;
    bool iPollParked;
    QStringList iPendingNames;
    QList<QByteArray> iHeldReplies;
    bool iClosed;
};

#endif // FAKEADMINSESSION_H
