#ifndef ADMINCLIENT_H
#define ADMINCLIENT_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>

// A bare administration client for tests: a TLS connection to 127.0.0.1 that
// writes HTTP requests by hand and splits the byte stream into replies, so
// that status lines and closed connections can be checked as they are.
class AdminClient : public QObject
{
    Q_OBJECT
public:
    struct Reply
    {
        int iStatus;
        QByteArray iBody;
    };

    AdminClient();

    bool connectTo(quint16 aPort, int aTimeoutMs = 10000);
    // A request header as the system's clients write it; without the
    // Authorization line when the token is null.
    static QByteArray request(QByteArray const& aBody, QByteArray const& aToken);
    void send(QByteArray const& aBody, QByteArray const& aToken);
    void sendRaw(QByteArray const& aBytes);

    bool waitForReplies(int aCount, int aTimeoutMs = 10000);
    bool waitForDisconnected(int aTimeoutMs = 10000);
    bool isConnected() const;
    // While paused nothing is read, so the server's replies back up.
    void setPaused(bool aPaused);

    QList<Reply> const& replies() const { return iReplies; }
    // The text of each reply's document, in order.
    QStringList replyTexts() const;

private slots:
    void readSlot();

private:
    QSslSocket iSocket;
    QByteArray iReceived;
    QList<Reply> iReplies;
    bool iPaused = false;
};

#endif // ADMINCLIENT_H
