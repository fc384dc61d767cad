#ifndef FAKEADMINSERVER_H
#define FAKEADMINSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include "net/socketserverbase.h"
#include "xmlrpc/genericparameterlist.h"

class FakeAdminSession;
class ServerConnectionHandler;

// A small administration server for client tests: TLS on 127.0.0.1 at a port
// the system chooses, with a certificate of its own, speaking the real HTTP
// framing. It records every request and answers from a script.
//
//   FakeAdminServer server;                      // listens at once
//   ServerConnectionHandler link(nullptr);
//   server.connectClient(link);                  // remote link, token + fingerprint
//   server.setReply("getsites", FakeReplies::sites({site}));
//   ...
//   QVERIFY(server.waitForRequests(2));
//   QCOMPARE(server.requests().at(1).text(), QString("getsites()"));
//
// Answers, like the real server, come one per request and in order. Which
// document answers a request: the oldest one queued for its method with
// queueReply(), else the one set with setReply(), else defaultReply(). A
// "notificationrequest" without a scripted answer is parked: notify()
// answers it (or the next one) with change names, and the connection's next
// request first answers it with an empty list.
//
// A request without the server's token is recorded, answered
// "401 Unauthorized" and its connection closed, unless setRequireToken(false).
class FakeAdminServer : public SocketServerBase
{
    Q_OBJECT

public:
    struct Request
    {
        // 1 for the first connection this server accepted, 2 for the next, ...
        int iConnection = 0;
        // Empty when the body held no method call.
        QString iMethod;
        GenericParameterList iParameters;
        // The bearer token of the Authorization header; empty when none came.
        QByteArray iToken;
        QByteArray iBody;

        // The call as one line, e.g. cancelDownload: canceldownload(int:3,bool:true);
        // strings as string:"text", structs as struct{name=string:"x",id=int:7},
        // arrays as list[...].
        QString text() const;
    };

    explicit FakeAdminServer(QObject* aParent = nullptr);
    ~FakeAdminServer() override;

    quint16 port() const;
    // A fresh random token per server.
    QByteArray token() const;
    void setToken(const QByteArray& aToken);
    void setRequireToken(bool aRequire);
    // Takes request bodies of up to aSize bytes (the real server's limit
    // otherwise), on the open connections and the later ones.
    void setMaxRequestBodySize(qint64 aSize);

    QSslCertificate certificate() const;
    // The certificate's SHA-256 digest as 64 hex digits in pairs, "AB:CD:...".
    QString certificateSha256() const;

    // Links the handler to this server as a remote server, with the token and
    // the certificate fingerprint.
    void connectClient(ServerConnectionHandler& aHandler) const;

    // Script.
    void setReply(const QString& aMethod, const QByteArray& aDocument);
    void queueReply(const QString& aMethod, const QByteArray& aDocument);
    // Answers the next request of the method with several bodies, each sent
    // as a message of its own (none of them need be a well-formed reply).
    void queueReplyBodies(const QString& aMethod, const QList<QByteArray>& aBodies);
    // Sends a body that answers no request on every open connection now.
    void sendUnasked(const QByteArray& aDocument);
    // While held, answers wait in order; releasing sends them all.
    void setHoldReplies(bool aHold);
    bool holdsReplies() const;
    // A change of these kinds: answers each connection's parked poll, or is
    // kept (each name once) for its next one.
    void notify(const QStringList& aNames);
    // Closes every open connection.
    void closeConnections();

    // What came in, oldest first.
    const QList<Request>& requests() const;
    QStringList methods() const;
    void clearRequests();
    // Waits (bounded) until at least aCount requests were recorded in all.
    bool waitForRequests(int aCount, int aTimeoutMs = 10000);
    int openConnections() const;
    int acceptedConnections() const;
    bool waitForConnections(int aCount, int aTimeoutMs = 10000);

    // What a request of the method gets when nothing is scripted: an empty
    // array for every listing, port 25000 and "./downloads/" for the server
    // properties, {code 0} for every change, the fault of code 2 for an
    // unknown method; a null document for "notificationrequest" (parked).
    static QByteArray defaultReply(const QString& aMethod);

signals:
    void requestReceived(int aIndex);

protected:
    ServerSessionBase* createSession(Socket* aSocket) override;
    void sessionRemoved(ServerSessionBase* aSession) override;

private:
    friend class FakeAdminSession;
    // The scripted bodies that answer a request of the method; none when
    // nothing is scripted.
    QList<QByteArray> takeScriptedReply(const QString& aMethod);
    void record(const Request& aRequest);
    bool acceptsToken(const QByteArray& aToken) const;

    QByteArray iToken;
    bool iRequireToken;
    bool iHoldReplies;
    QHash<QString, QList<QList<QByteArray>>> iQueuedReplies;
    QHash<QString, QByteArray> iReplies;
    QList<Request> iRequests;
    QList<FakeAdminSession*> iSessions;
    int iAcceptedConnections;
    qint64 iMaxRequestBodySize = 0;
};

#endif // FAKEADMINSERVER_H
