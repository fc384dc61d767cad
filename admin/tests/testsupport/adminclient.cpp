#include "testsupport/adminclient.h"

#include <QTest>

#include "testsupport/adminxml.h"

AdminClient::AdminClient()
{
    // Every server makes its own self-signed certificate.
    iSocket.setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(&iSocket, &QSslSocket::readyRead, this, &AdminClient::readSlot);
}

bool AdminClient::connectTo(quint16 aPort, int aTimeoutMs)
{
    // Ends an earlier connection and drops its partial reply. Complete replies stay in iReplies
    // and still count in waitForReplies().
    iSocket.abort();
    iReceived.clear();
    iSocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), aPort);
    // Waits through the event loop: the server may live in this thread.
    return QTest::qWaitFor([&] { return iSocket.isEncrypted(); }, aTimeoutMs);
}

QByteArray AdminClient::request(QByteArray const& aBody, QByteArray const& aToken)
{
    QByteArray header = "POST / HTTP/1.0\r\nUser-Agent: Corvantelix\r\nHost: localhost\r\n"
                        "Content-Type: text/xml\r\nContent-Length: " +
                        QByteArray::number(aBody.size()) + "\r\n";
    // Tests for null, not for empty: an empty token still writes the line, with nothing after
    // "Bearer".
    if (!aToken.isNull())
        header += "Authorization: Bearer " + aToken + "\r\n";
    return header + "\r\n" + aBody;
}

void AdminClient::send(QByteArray const& aBody, QByteArray const& aToken)
{
    sendRaw(request(aBody, aToken));
}

void AdminClient::sendRaw(QByteArray const& aBytes)
{
    iSocket.write(aBytes);
    iSocket.flush();
}

bool AdminClient::waitForReplies(int aCount, int aTimeoutMs)
{
    // Counts from the client's creation, not from this call: after one reply has been read, the
    // next needs aCount 2.
    return QTest::qWaitFor([&] { return iReplies.count() >= aCount; }, aTimeoutMs);
}

bool AdminClient::waitForDisconnected(int aTimeoutMs)
{
    return QTest::qWaitFor([&] { return iSocket.state() == QAbstractSocket::UnconnectedState; },
                           aTimeoutMs);
}

bool AdminClient::isConnected() const
{
    return iSocket.state() == QAbstractSocket::ConnectedState;
}

void AdminClient::setPaused(bool aPaused)
{
    iPaused = aPaused;
    iSocket.setReadBufferSize(aPaused ? 4096 : 0);
    if (!aPaused)
        QMetaObject::invokeMethod(this, &AdminClient::readSlot, Qt::QueuedConnection);
}

QStringList AdminClient::replyTexts() const
{
    QStringList texts;
    for (Reply const& reply : iReplies)
        texts << AdminXml::replyText(reply.iBody);
    return texts;
}

void AdminClient::readSlot()
{
    if (iPaused)
        return;
    iReceived += iSocket.readAll();
    for (;;) {
        int const end = iReceived.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QList<QByteArray> const lines = iReceived.left(end).split('\n');
        QList<QByteArray> const statusLine = lines.first().trimmed().split(' ');
        int const status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
        int length = 0;
        for (QByteArray const& line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        }
        if (iReceived.size() < end + 4 + length)
            return;
        iReplies.append(Reply{status, iReceived.mid(end + 4, length)});
        iReceived.remove(0, end + 4 + length);
    }
}
