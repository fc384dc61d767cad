#ifndef CORVANTELIX_DOWNLOADITEMFILE_H
#define CORVANTELIX_DOWNLOADITEMFILE_H

#include "download/downloaditem.h"

#include <QFile>
#include <QPointer>
#include <QList>

// Downloads one remote file into one local file: learns the size, then asks
// for everything from the local file's current size on, so that an
// interrupted transfer always continues where the local file ends.
class DownloadItemFile : public DownloadItem
{
    Q_OBJECT

public:
    DownloadItemFile(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings);
    ~DownloadItemFile() override;

    bool PrepareDownload() override;
    bool Download() override;
    bool Verify() override;
    void ReceivedResponse(Response* aResponse) override;
    void Print(int aIndent) override;
    void Abort() override;
    bool Pause() override;
    bool Resume() override;
    bool Cancel(bool aDeleteFiles) override;
    void MarkAsComplete() override;
    void ReportLocalProgress() override;
    bool RestartAfterError() override;
    TAskedAhead SendAheadOn(Session* aSession) override;
    void ForgetSentAhead() override;
    bool LetsOthersAskAhead() const override;

    bool PrepareFileForDownload();

private:
    void ReceivedFileInfo(Response* aResponse);
    void ReceivedFilePart(Response* aResponse);
    void ReceivedEndMarker(Response* aResponse);
    bool OpenLocalFile(const QString& aPath);
    void SendDataRequest(Session* aSession);
    TAskedAhead SendDataAheadOn(Session* aSession);
    void FinishTransfer();
    // The last element of the remote path: the name the peer gives the file.
    QString FileName() const;

    QFile iLocalFile;
    QList<quint16> iChecksums;
    int iChecksumChunkSize = 0;
    bool iSizeKnown = false;
    // The session on which the size request went out ahead of this item's
    // turn; its answer is the first one the item gets when its turn comes.
    QPointer<Session> iInfoSentAheadOn;
    // The same for the data request, and the session on which this item
    // found it could not ask for its data ahead (so it does not look again).
    QPointer<Session> iDataSentAheadOn;
    QPointer<Session> iNotAheadOn;
    // A size request for this file follows the data request: its answer
    // closes this item's answers, after the end marker.
    bool iSizeAskedAfterData = false;
    bool iEndMarkerSeen = false;
    // Restarted after an error: the size is being asked again, and the
    // total size still holds the one learnt before.
    bool iSizeLearntBefore = false;
    // The size changed: the local file is emptied when it is next opened.
    bool iStartOver = false;
};

#endif
