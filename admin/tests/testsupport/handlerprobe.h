#ifndef HANDLERPROBE_H
#define HANDLERPROBE_H

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <memory>

class ServerController;
class XMLRPCHandler;

// One administration connection's request handler, without the network:
// requests go in as documents, replies are kept as text in the order sent.
class HandlerProbe : public QObject
{
    Q_OBJECT
public:
    explicit HandlerProbe(ServerController& aController);
    ~HandlerProbe() override;

    void post(QByteArray const& aDocument);
    // Posts and waits (bounded) for the reply; returns its text.
    QString ask(QByteArray const& aDocument, int aTimeoutMs = 5000);
    bool waitForReplies(int aCount, int aTimeoutMs = 5000);

    QStringList const& replies() const { return iReplies; }
    void clear() { iReplies.clear(); }
    // Ends the handler as a closing connection would.
    void drop();

signals:
    // Each reply's text, as soon as the handler sends it.
    void replied(QString const& aReply);

private:
    std::unique_ptr<XMLRPCHandler> iHandler;
    QStringList iReplies;
};

#endif // HANDLERPROBE_H
