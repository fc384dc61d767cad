#ifndef CORVANTELIX_DOWNLOADITEMFILE_H
#define CORVANTELIX_DOWNLOADITEMFILE_H

#include "download/downloaditem.h"

#include <QFile>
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

    bool PrepareFileForDownload();

private:
    void ReceivedFileInfo(Response* aResponse);
    void ReceivedFilePart(Response* aResponse);
    void ReceivedEndMarker(Response* aResponse);
    bool OpenLocalFile(const QString& aPath);

    QFile iLocalFile;
    QList<quint16> iChecksums;
    int iChecksumChunkSize = 0;
    bool iSizeKnown = false;
};

#endif
