#ifndef CORVANTELIX_DOWNLOADMANAGER_H
#define CORVANTELIX_DOWNLOADMANAGER_H

#include "download/downloadstate.h"
#include "settings/siteinfo.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class Download;
class DownloadItemInterface;
class SettingsManager;
class SiteManager;
class VirtualFilesystem;

// All downloads of one node: numbers and starts them, retries those whose
// site was offline or whose session was lost, and keeps the list in
// resume.dat so that every download survives a restart.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    DownloadManager(VirtualFilesystem& aVirtualFilesystem, SiteManager& aSiteManager, SettingsManager& aSettingsManager);
    ~DownloadManager() override;

    // Each refuses (false, with a debug line) a path that could write
    // outside the download folder, or a local file another download writes.
    bool DownloadFile(const QString& aRemotePath);
    bool DownloadFile(const DownloadState& aState);
    void DownloadFile(Download* aDownload);
    void DownloadFiles(const QStringList& aRemotePaths);

    DownloadItemInterface* DownloadItemInterfaceById(int aId);
    QList<DownloadItemInterface*> DownloadItemInterfaces();
    int GenerateUniqueId();

    // Waiting downloads are retried this often (5000 ms by default).
    void SetRetryInterval(int aMilliseconds);
    int RetryInterval() const;

    // The saved download list in the data directory.
    static QString ResumeFilePath();

signals:
    void DownloadItemInterfaceAdded(DownloadItemInterface* aItem);
    void DownloadItemInterfaceRemoved(DownloadItemInterface* aItem);
    void DownloadItemInterfaceChanged(DownloadItemInterface* aItem);

private slots:
    void ResumeDownloadsSlot();
    void SiteConnectedSlot(const SiteInfo& aSiteInfo);
    void DownloadCancelled();
    void ReadDownloadStates();
    void WriteDownloadStates();
    void DownloadItemInterfaceChangedSlot();

private:
    bool IsAcceptable(const QString& aRemotePath, const QString& aDownloadFolder) const;
    // Whether a local path lies in the tree of a listed download other than aDownload.
    bool IsKeptByAnother(const Download* aDownload, const QString& aLocalPath) const;

    VirtualFilesystem& iVirtualFilesystem;
    SiteManager& iSiteManager;
    SettingsManager& iSettingsManager;
    QList<Download*> iDownloads;
    QTimer iRetryTimer;
    int iLastId = 0;
};

#endif
