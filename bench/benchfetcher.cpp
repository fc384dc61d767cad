/*
 * Downloads the file at iPublicPath over a Session into a local file and times it. Start() opens
 * the output and connects, ConnectedSlot() sends the single request, and ReceivedResponse() writes
 * parts until a CRC response ends the run. Success, write failure and disconnection all end in
 * Finish(), which emits Finished() once.
 */
#include "benchfetcher.h"

#include "protocol/filepartresponse.h"
#include "protocol/multiplefilepartrequest.h"
#include "protocol/response.h"

#include <QDebug>

BenchFetcher::BenchFetcher(int aPort, const QString& aUser, const QString& aPassword,
                           const QString& aPublicPath, const QString& aLocalPath)
    : iSession(iFileShareManager)
    , iPort(aPort)
    , iUser(aUser)
    , iPassword(aPassword)
    , iPublicPath(aPublicPath)
    , iFile(aLocalPath)
{
    connect(&iSession, &Session::Connected, this, &BenchFetcher::ConnectedSlot);
    connect(&iSession, &Session::Disconnected, this, &BenchFetcher::DisconnectedSlot);
    connect(&iSession, &Session::Error, this, &BenchFetcher::DisconnectedSlot);
}

void BenchFetcher::Start()
{
    if (!iFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical() << "bench: cannot write" << iFile.fileName();
        Finish(false);
        return;
    }
    iClock.start();
    iSession.ConnectToHost(this);
}

void BenchFetcher::ConnectedSlot()
{
    iSession.SetResponseObserver(this);
    iSession.SendRequest(new MultipleFilePartRequest(iPublicPath, 0, 0, 1000, 0));
}

void BenchFetcher::ReceivedResponse(Response* aResponse)
{
    // The response is deleted on both ways out; data refers into it and must not be used after
    // that.
    if (aResponse->iType == EFilePartResponse) {
        const QByteArray& data = static_cast<FilePartResponse*>(aResponse)->iData;
        if (iFile.write(data) != data.size()) {
            qCritical() << "bench: write failed" << iFile.errorString();
            delete aResponse;
            Finish(false);
            return;
        }
        iReceived += data.size();
    } else if (aResponse->iType == EFileCRCResponse) {
        Finish(true);
    }
    delete aResponse;
}

void BenchFetcher::DisconnectedSlot()
{
    Finish(false);
}

void BenchFetcher::Finish(bool aCompleted)
{
    // Disconnect() below may lead back here through DisconnectedSlot(); the flag keeps the first
    // result.
    if (iFinished)
        return;
    iFinished = true;
    iCompleted = aCompleted;
    // The clock hasn't started if the output could not be opened, so that run reports 0.
    iElapsedMs = iClock.isValid() ? iClock.elapsed() : 0;
    iFile.close();
    iSession.SetResponseObserver(nullptr);
    iSession.Disconnect();
    emit Finished();
}
