#include "serving/upload.h"

#include "log/transfertrace.h"
#include "protocol/filecrcresponse.h"
#include "protocol/filepartresponse.h"
#include "protocol/multiplefilepartrequest.h"
#include "serving/filesharemanager.h"
#include "serving/session.h"

#include <QDebug>
#include <QFile>

namespace {

// The end marker's fixed content; it carries no checksum of the data.
const quint16 KEndMarkerChecksum = 123;
const qint64 KSpeedReportMs = 1000;

} // namespace

Upload::Upload(Session& aSession, MultipleFilePartRequest* aRequest, FileShareManager& aFileShareManager)
    : iSession(aSession)
    , iRequest(aRequest)
    , iFileShareManager(aFileShareManager)
{
}

Upload::~Upload()
{
    qCDebug(transferTrace) << "Upload::~Upload";
    delete iRequest;
    ReleaseFile();
}

QString Upload::file() const
{
    return iRequest ? iRequest->iFile : QString();
}

void Upload::ReleaseFile()
{
    delete iFileHandler;
    iFileHandler = nullptr;
    iBuffer = QByteArray();
}

void Upload::Abort(const char* aReason)
{
    // The peer waits for parts until the end marker; a stream that cannot
    // go on must end, or the peer would wait for ever.
    qDebug() << "Upload:" << aReason << "- closing the connection";
    ReleaseFile();
    iFileSize = iCurrentOffset;
    iSession.Disconnect();
}

void Upload::Start()
{
    qCDebug(transferTrace) << "Upload::Start";
    if (!iRequest) {
        qDebug() << " no request, aborting";
        return;
    }
    iCurrentOffset = iRequest->iOffset;
    ReleaseFile();
    // Opening checks the path as serving it needs (published, inside its
    // share, a regular file), once.
    iFileHandler = iFileShareManager.GetOpenedSharedFileHandler(iRequest->iFile);
    if (!iFileHandler) {
        qDebug() << " path not shared or not openable, aborting";
        Abort("path not shared or file cannot be opened");
        return;
    }
    // The size of what was opened, not of whatever the path names later.
    iFileSize = static_cast<quint64>(iFileHandler->size());
    if (iCurrentOffset >= iFileSize) {
        // Nothing to send, but the asker still gets its end marker: without
        // it a downloader whose file shrank under it would wait for parts
        // that never come. Only a request for exactly the rest is complete.
        qDebug() << "Upload: offset" << iCurrentOffset << "at or past the end" << iFileSize
                 << "- sending only the end marker";
        ReleaseFile();
        const bool complete = iCurrentOffset == iFileSize;
        iSession.SendResponse(new FileCRCResponse(QList<quint16>{KEndMarkerChecksum}, KFileChunks));
        if (complete)
            emit UploadComplete();
        return;
    }
    if (!iFileHandler->seek(static_cast<qint64>(iCurrentOffset))) {
        Abort("seek failed");
        return;
    }
    iSpeedReportTime.start();
    // Inside the handling of a request the socket sends these on its own.
    SendParts();
    connect(&iSession, &Session::ReadyToSendMoreData, this, &Upload::SendDataSlot);
}

void Upload::SendDataSlot()
{
    // Woken through the queued notification, so safe to flush: the parts
    // reach the network in this turn of the event loop, not the next. An
    // upload with nothing to send leaves the socket alone.
    // While the kernel takes what is flushed at once, more parts follow in
    // the same turn for a few milliseconds: a transfer then goes at the
    // network's pace, not at the pace of event-loop turns that other
    // connections make longer, and the socket still holds at most one batch.
    QElapsedTimer turn;
    turn.start();
    do {
        if (!SendParts())
            return;
        iSession.Flush();
        if (!iFileHandler || iSession.UnsentBytes() > 0)
            return;
    } while (turn.elapsed() < KMaxMsPerTurn);
}

bool Upload::SendParts()
{
    // Parts follow one another while the socket takes them, so that each
    // turn of the event loop encrypts and writes several at once.
    bool sent = false;
    TSendResult result;
    while ((result = SendPart()) != ENotSent) {
        sent = true;
        if (result != ESentMayGoOn)
            break;
    }
    return sent;
}

Upload::TSendResult Upload::SendPart()
{
    if (iCurrentOffset >= iFileSize || !iFileHandler)
        return ENotSent;
    // Never past the size found at the start, also when the file grows.
    const qint64 wanted = static_cast<qint64>(qMin<quint64>(KFileChunks, iFileSize - iCurrentOffset));
    // The part is read straight into its frame, which the socket then keeps
    // until it is encrypted; a frame still held there is never written into.
    if (iBuffer.size() != FilePartResponse::KFramedDataOffset + wanted || !iBuffer.isDetached())
        iBuffer = FilePartResponse::FramedBody(int(wanted));
    const qint64 readSize = iFileHandler->read(iBuffer.data() + FilePartResponse::KFramedDataOffset, wanted);
    if (readSize != wanted) {
        qDebug() << " failed to read from file, KFileChunks:" << KFileChunks << " readSize:" << readSize;
        Abort("short read");
        return ENotSent;
    }
    const bool more = iSession.SendFrame(iBuffer);
    iCurrentOffset += static_cast<quint64>(readSize);

    if (iSpeedReportTime.elapsed() >= KSpeedReportMs) {
        qDebug() << " upload speed:" << iSession.Speed() / 1000 << " kb/s";
        iSpeedReportTime.restart();
    }

    if (iCurrentOffset >= iFileSize) {
        qCDebug(transferTrace) << " UploadComplete emitted - iCurrentOffset:" << iCurrentOffset;
        ReleaseFile();
        iSession.SendResponse(new FileCRCResponse(QList<quint16>{KEndMarkerChecksum}, KFileChunks));
        // Whoever hears this deletes the upload later, not now.
        emit UploadComplete();
        return ESentLast;
    }
    return more ? ESentMayGoOn : ESentMustWait;
}
