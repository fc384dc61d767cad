/*
 * Gives a folder the same DownloadItem interface that DownloadItemFile has, so callers can drive
 * either through the base class; calls go down to the children, and their progress comes back
 * through the slots.
 */
#ifndef CORVANTELIX_DOWNLOADITEMDIR_H
#define CORVANTELIX_DOWNLOADITEMDIR_H

#include "download/downloaditem.h"

#include <QList>

// Downloads one remote folder with everything below it: lists it, makes one
// child item per entry and from then on follows its children, whose lowest
// phase becomes its own.
class DownloadItemDir : public DownloadItem
{
    Q_OBJECT

public:
    DownloadItemDir(DownloadSessionQueue& aQueue, const QString& aRemotePath, DownloadSettings& aSettings);
    ~DownloadItemDir() override;

    bool StartOrResume() override;
    bool PrepareDownload() override;
    bool Download() override;
    bool Verify() override;
    // DownloadItemFile's override deletes the response it is given and treats null as an error, so
    // a caller that holds just a DownloadItem must not touch the pointer after this call.
    void ReceivedResponse(Response* aResponse) override;
    void Print(int aIndent) override;
    void Abort() override;
    quint64 TotalSize() const override;
    quint64 DownloadedSize() const override;
    quint64 DownloadSpeed() const override;
    bool Pause() override;
    bool Resume() override;
    bool Cancel(bool aDeleteFiles) override;
    bool RestartAfterError() override;
    void MarkAsComplete() override;
    void ReportLocalProgress() override;
    void CountOpenItems(int& aGoing, int& aFailed) const override;

    bool StartOrResumeChildren();
    void StartPreparingChildren();
    void StartDownloadingChildren();
    DownloadItem* FindFirstActiveChildInPhase(DownloadItemInfo::TDownloadPhase aPhase);

public slots:
    // None of these slots is passed the child that signalled; ChildErrorSlot gets the error code
    // alone.
    void ChildDownloadCompleteSlot();
    void ChildPrepareCompleteSlot();
    void ChildErrorSlot(TErrorCode aError);
    void ChildRunStateChangedSlot();
    void ChildDownloadPhaseChangedSlot();

private:
    void AddChild(DownloadItem* aChild);
    bool CreateEmptyLocalFolder();

    // Plain pointers: removing an entry or clearing the list deletes no child.
    QList<DownloadItem*> iChildren;
};

#endif
