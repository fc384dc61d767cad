/*
 * Plays the server end of the protocol from files held in memory. createSession() makes a session
 * for a connection; the session drains its socket handler, dispatches each message by type and
 * answers from the maps of the shared ScriptedPeer. Tests steer the answers through the peer's
 * setters and fields and read back what was asked from iRequests. The sessions copy none of this
 * state, so a change takes effect at the next request, on open connections too.
 */
#include "testsupport/scriptedpeer.h"

#include "net/serversessionbase.h"
#include "net/socket.h"
#include "net/sockethandler.h"
#include "protocol/dirrequest.h"
#include "protocol/dirresponse.h"
#include "protocol/filecrcresponse.h"
#include "protocol/fileinfo.h"
#include "protocol/fileinforequest.h"
#include "protocol/fileinforesponse.h"
#include "protocol/filepartresponse.h"
#include "protocol/loginresponse.h"
#include "protocol/message.h"
#include "protocol/multiplefilepartrequest.h"
#include "protocol/response.h"
#include "protocol/versionresponse.h"

#include <memory>

// One connection to the peer. It works on the peer's maps by reference, so the ScriptedPeer has to
// outlive it.
class ScriptedPeerSession : public ServerSessionBase
{
    Q_OBJECT
public:
    // Counts the connection as it is made: the first session raises iConnections from 0 to 1 and
    // keeps 1 as its number in the request log.
    ScriptedPeerSession(Socket* aSocket, ScriptedPeer& aPeer)
        : iSocket(aSocket)
        , iHandler(aSocket)
        , iPeer(aPeer)
        , iNumber(++aPeer.iConnections)
    {
        connect(&iHandler, &SocketHandler::newMessagesAvailable, this, &ScriptedPeerSession::ReadSlot);
        connect(&iHandler, &SocketHandler::Disconnected, this, &ScriptedPeerSession::Disconnected);
        connect(&iHandler, &SocketHandler::Error, this, &ScriptedPeerSession::Disconnected);
    }

signals:
    void Disconnected();

private slots:
    void ReadSlot()
    {
        while (iHandler.NrMessagesAvailable() > 0) {
            std::unique_ptr<Message> message(iHandler.TakeMessage(0));
            Handle(*message);
        }
    }

private:
    // Takes ownership of aResponse; the response and its message are deleted on return.
    void Send(Response* aResponse)
    {
        std::unique_ptr<Response> response(aResponse);
        std::unique_ptr<Message> body(response->ToMessage());
        iHandler.SendMessage(*body);
    }

    static FileInfo Entry(const QString& aPath, quint64 aSize)
    {
        FileInfo info;
        info.SetPathAndName(aPath);
        info.SetSize(aSize);
        info.SetFileType(EFile);
        return info;
    }

    void Handle(Message& aMessage)
    {
        switch (aMessage.ReadMessageType()) {
        case EVersionRequestMessage:
            Send(new VersionResponse(1, 1));
            break;
        case ELoginRequestMessage:
            for (int i = 0; i < iPeer.iLoginAnswers; ++i)
                Send(new LoginResponse());
            if (iPeer.iZeroFrameAfterLogin)
                iSocket->write(QByteArray(2, '\0'));
            break;
        case EDirRequestMessage: {
            const DirRequest request(aMessage);
            Record(QStringLiteral("dir ") + request.iDir);
            QList<FileInfo> entries;
            // Lists only files directly in the folder: for "/w/", the path "/w/a" leaves "a" and
            // is listed, while "/w/s/b" leaves "s/b" and is not. The asked path needs its closing
            // slash, since for "/w" the rest would be "/a".
            for (auto it = iPeer.iFiles.cbegin(); it != iPeer.iFiles.cend(); ++it) {
                if (it.key().startsWith(request.iDir) && !it.key().mid(request.iDir.size()).contains(QLatin1Char('/')))
                    entries << Entry(it.key(), quint64(it.value().size()));
            }
            Send(new DirResponse(entries));
            break;
        }
        case EFileInfoRequestMessage: {
            const FileInfoRequest request(aMessage);
            Record(QStringLiteral("info ") + request.iPath);
            FileInfo info = iPeer.iFiles.contains(request.iPath) && !iPeer.iVanished.contains(request.iPath)
                                ? Entry(request.iPath, quint64(iPeer.iFiles.value(request.iPath).size()))
                                : FileInfo();
            Send(new FileInfoResponse(info));
            // The content changes only after the answer is sent, so the client holds the old size.
            // take() drops the entry, so this happens once.
            if (iPeer.iChangeAfterSize.contains(request.iPath))
                iPeer.iFiles.insert(request.iPath, iPeer.iChangeAfterSize.take(request.iPath));
            break;
        }
        case EMultipleFilePartRequestMessage: {
            const MultipleFilePartRequest request(aMessage);
            // Logged before the checks below, so refused and withheld requests appear in iRequests
            // too.
            Record(QStringLiteral("data %1 %2").arg(request.iFile).arg(request.iOffset));
            if (iPeer.iVanished.contains(request.iFile) || iPeer.iRefused.contains(request.iFile)) {
                iHandler.Disconnect();
                break;
            }
            if (iPeer.iWithheld.contains(request.iFile) || !iPeer.iFiles.contains(request.iFile))
                break;
            const QByteArray content = iPeer.iFiles.value(request.iFile);
            // With 120000 bytes and offset 0 the parts are 50000, 50000 and 20000 bytes. An offset
            // at or past the end gives no part, just the end marker.
            for (qint64 at = qint64(request.iOffset); at < content.size(); at += 50000)
                Send(new FilePartResponse(content.mid(at, 50000)));
            Send(new FileCRCResponse(QList<quint16>{123}, 50000));
            break;
        }
        default:
            break;
        }
    }

    void Record(const QString& aRequest) { iPeer.iRequests << QStringLiteral("%1: %2").arg(iNumber).arg(aRequest); }

    // Owned by the handler; written to directly only for a frame it refuses to send.
    Socket* iSocket;
    SocketHandler iHandler;
    ScriptedPeer& iPeer;
    const int iNumber;
};

// Replaces the content of a known path. Marks such as withheld or refused are kept apart and stay
// as they were.
void ScriptedPeer::SetFile(const QString& aPath, const QByteArray& aContent)
{
    iFiles.insert(aPath, aContent);
}

void ScriptedPeer::Withhold(const QString& aPath, bool aWithheld)
{
    if (aWithheld)
        iWithheld.insert(aPath);
    else
        iWithheld.remove(aPath);
}

void ScriptedPeer::Vanish(const QString& aPath, bool aVanished)
{
    if (aVanished)
        iVanished.insert(aPath);
    else
        iVanished.remove(aPath);
}

void ScriptedPeer::Refuse(const QString& aPath, bool aRefused)
{
    if (aRefused)
        iRefused.insert(aPath);
    else
        iRefused.remove(aPath);
}

// Also works for a path with no file yet: its size is first answered with an empty entry, then the
// file appears.
void ScriptedPeer::ChangeAfterSize(const QString& aPath, const QByteArray& aContent)
{
    iChangeAfterSize.insert(aPath, aContent);
}

ServerSessionBase* ScriptedPeer::createSession(Socket* aSocket)
{
    return new ScriptedPeerSession(aSocket, *this);
}

#include "scriptedpeer.moc"
