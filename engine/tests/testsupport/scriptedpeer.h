#pragma once

#include "net/socketserverbase.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>

// A peer on 127.0.0.1 that serves files held in memory as a peer built to the
// protocol's plain rules does: it answers sizes and listings, and sends the
// rest of a file from the asked offset in parts right away, then its end
// marker. For a withheld file it sends no data and no end marker at all, as
// such a peer does when the file has shrunk to the offset asked for. It logs
// in anyone.
class ScriptedPeer : public SocketServerBase
{
    Q_OBJECT
public:
    // aPath is the public path, such as "/w/a".
    void SetFile(const QString& aPath, const QByteArray& aContent);
    // A withheld file is served again after Withhold(aPath, false).
    void Withhold(const QString& aPath, bool aWithheld = true);
    // A vanished file stays in the listings, as one removed after the
    // folder was listed: its size is answered with an empty entry and a
    // request for its data closes the connection, as the serving node does.
    void Vanish(const QString& aPath, bool aVanished = true);
    // A refused file has a size, but a request for its data closes the
    // connection, as the serving node does with a file it cannot read.
    void Refuse(const QString& aPath, bool aRefused = true);
    // The file changes to aContent right after its size is next answered,
    // as one that changes between the size and the data requests.
    void ChangeAfterSize(const QString& aPath, const QByteArray& aContent);

    // What the peer was asked, in order, each after the number of its
    // connection (1 for the first): "1: info <path>", "1: dir <path>",
    // "1: data <path> <offset>".
    QStringList iRequests;
    int iConnections = 0;
    // Answers to each login: a faulty peer may repeat its answer, or send none.
    int iLoginAnswers = 1;
    // After the login answers, a frame of length zero, which no sound peer
    // sends and on which the other side closes the link without an error.
    bool iZeroFrameAfterLogin = false;

protected:
    ServerSessionBase* createSession(Socket* aSocket) override;

private:
    friend class ScriptedPeerSession;
    QMap<QString, QByteArray> iFiles;
    QSet<QString> iWithheld;
    QSet<QString> iVanished;
    QSet<QString> iRefused;
    QMap<QString, QByteArray> iChangeAfterSize;
};
