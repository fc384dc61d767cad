#include "download/downloadmanager.h"

#include "download/download.h"
#include "download/downloadpathcheck.h"
#include "download/downloadstatebuffer.h"
#include "log/standardpaths.h"
#include "settings/settingsmanager.h"
#include "sites/sitemanager.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

namespace {
// In milliseconds, so the downloads are prompted every 5 seconds unless SetRetryInterval changes
// it.
const int KRetryInterval = 5000;
// Stands first in the saved payload; reading refuses a higher number, so raise it when the record
// layout changes.
const quint16 KResumeFileVersion = 2;
}

DownloadManager::DownloadManager(VirtualFilesystem& aVirtualFilesystem, SiteManager& aSiteManager,
                                 SettingsManager& aSettingsManager)
    : iVirtualFilesystem(aVirtualFilesystem)
    , iSiteManager(aSiteManager)
    , iSettingsManager(aSettingsManager)
{
    connect(&iRetryTimer, &QTimer::timeout, this, &DownloadManager::ResumeDownloadsSlot);
    connect(&iSiteManager, &SiteManager::SiteConnected, this, &DownloadManager::SiteConnectedSlot);
    // Restored downloads are added while the constructor still runs, before anyone outside can
    // connect to this object. Observers must therefore fetch them with DownloadItemInterfaces, as
    // they get no added signal for them.
    ReadDownloadStates();
    iRetryTimer.start(KRetryInterval);
}

DownloadManager::~DownloadManager()
{
    // Must come before the list is cleared, or an empty list would replace the saved one.
    WriteDownloadStates();
    const QList<Download*> downloads = iDownloads;
    iDownloads.clear();
    for (Download* download : downloads) {
        // Cuts the signals first, so that nothing a download emits while being deleted can call
        // back into a manager that is being destroyed.
        download->disconnect(this);
        delete download;
    }
}

QString DownloadManager::ResumeFilePath()
{
    return StandardPaths::standardLocation(StandardPaths::EDataLocation) + QStringLiteral("/resume.dat");
}

bool DownloadManager::IsAcceptable(const QString& aRemotePath, const QString& aDownloadFolder) const
{
    QString reason;
    if (!DownloadPathCheck::IsSafeRemotePath(aRemotePath, &reason)) {
        qDebug() << "DownloadManager: refusing the remote path" << aRemotePath << "-" << reason;
        return false;
    }
    const QString localPath = DownloadPathCheck::Absolute(DownloadPathCheck::LocalPath(aDownloadFolder, aRemotePath));
    if (!DownloadPathCheck::IsInsideFolder(aDownloadFolder, localPath)) {
        qDebug() << "DownloadManager: refusing" << aRemotePath << "- its local path" << localPath
                 << "lies outside the download folder" << aDownloadFolder;
        return false;
    }
    // Two downloads appending to one local file would spoil it: the same
    // file, or a file inside a folder that another download fetches. Paths
    // are compared with links resolved, so a download folder that is a link
    // to another's names the same place.
    const QString realPath = DownloadPathCheck::RealPath(localPath);
    for (Download* other : iDownloads) {
        if (other->Status() == ECompletedStatus)
            continue;
        const QString otherPath = DownloadPathCheck::RealPath(other->LocalPath());
        const bool clash = DownloadPathCheck::IsInTree(otherPath, realPath)
            || DownloadPathCheck::IsInTree(realPath, otherPath);
        if (clash) {
            qDebug() << "DownloadManager: refusing" << aRemotePath << "- download" << other->Id() << "already writes"
                     << otherPath;
            return false;
        }
    }
    return true;
}

bool DownloadManager::DownloadFile(const QString& aRemotePath)
{
    qDebug() << "DownloadManager::DownloadFile(" << aRemotePath << ")";
    const QString folder = iSettingsManager.ReadDefaultDownloadPath();
    if (!IsAcceptable(aRemotePath, folder))
        return false;
    const int id = GenerateUniqueId();
    DownloadFile(new Download(aRemotePath, iSiteManager, folder, id));
    // Saved at once: a crash before its first change of state would otherwise
    // forget the download and leave its partial files owned by nothing.
    WriteDownloadStates();
    return true;
}

// Restores a saved download under a fresh id, so ids must not be kept across restarts. It repeats
// the full check, since settings aside, a saved path gets no more credit than a new one.
bool DownloadManager::DownloadFile(const DownloadState& aState)
{
    qDebug() << "DownloadManager::DownloadFile(" << aState.Path() << "," << aState.DownloadPath() << ")";
    if (!IsAcceptable(aState.Path(), aState.DownloadPath()))
        return false;
    const int id = GenerateUniqueId();
    DownloadFile(new Download(aState, iSiteManager, id));
    return true;
}

bool DownloadManager::IsKeptByAnother(const Download* aDownload, const QString& aLocalPath) const
{
    const QString real = DownloadPathCheck::RealPath(aLocalPath);
    for (Download* other : iDownloads) {
        if (other != aDownload && DownloadPathCheck::IsInTree(DownloadPathCheck::RealPath(other->LocalPath()), real))
            return true;
    }
    return false;
}

void DownloadManager::DownloadFile(Download* aDownload)
{
    // A cancel that deletes leaves what another listed download holds,
    // whatever its state: a completed one would otherwise say complete
    // with its files gone.
    aDownload->SetKeptByAnotherDownload(
        [this, aDownload](const QString& aLocalPath) { return IsKeptByAnother(aDownload, aLocalPath); });
    connect(aDownload, &Download::Cancelled, this, &DownloadManager::DownloadCancelled);
    connect(aDownload, &Download::DownloadStateChanged, this, &DownloadManager::WriteDownloadStates);
    connect(aDownload, &Download::Changed, this, &DownloadManager::DownloadItemInterfaceChangedSlot);
    iDownloads.append(aDownload);
    emit DownloadItemInterfaceAdded(aDownload);
    aDownload->StartOrResume();
}

void DownloadManager::DownloadFiles(const QStringList& aRemotePaths)
{
    qDebug() << "DownloadManager::DownloadFiles(" << aRemotePaths << ")";
    // A refused path does not stop the ones after it. Each accepted path joins the list at once,
    // so a repeat further on is checked against it.
    for (const QString& path : aRemotePaths)
        DownloadFile(path);
}

DownloadItemInterface* DownloadManager::DownloadItemInterfaceById(int aId)
{
    for (Download* download : std::as_const(iDownloads)) {
        if (download->Id() == aId)
            return download;
    }
    // Reached for an unknown id and for a download that was cancelled, so callers must check for
    // null.
    return nullptr;
}

QList<DownloadItemInterface*> DownloadManager::DownloadItemInterfaces()
{
    QList<DownloadItemInterface*> result;
    for (Download* download : std::as_const(iDownloads))
        result.append(download);
    return result;
}

int DownloadManager::GenerateUniqueId()
{
    return ++iLastId;
}

void DownloadManager::SetRetryInterval(int aMilliseconds)
{
    // Restarts the timer, so the new interval counts from this call.
    iRetryTimer.start(aMilliseconds);
}

int DownloadManager::RetryInterval() const
{
    return iRetryTimer.interval();
}

void DownloadManager::ResumeDownloadsSlot()
{
    // A copy: starting a download never removes one, but the walk must not
    // rely on that.
    const QList<Download*> downloads = iDownloads;
    for (Download* download : downloads)
        download->StartOrResume();
}

void DownloadManager::SiteConnectedSlot(const SiteInfo& aSiteInfo)
{
    Q_UNUSED(aSiteInfo);
    // Every download is prompted, whichever site connected.
    ResumeDownloadsSlot();
}

void DownloadManager::DownloadItemInterfaceChangedSlot()
{
    // Relies on sender(), so this works only as a slot called by a download's signal; a direct
    // call emits nothing.
    if (Download* download = qobject_cast<Download*>(sender()))
        emit DownloadItemInterfaceChanged(download);
}

void DownloadManager::DownloadCancelled()
{
    if (Download* download = qobject_cast<Download*>(sender())) {
        // Taken off the list before the save below, or the cancelled download would come back at
        // the next start.
        iDownloads.removeAll(download);
        emit DownloadItemInterfaceRemoved(download);
        // Still inside its own Cancel.
        download->deleteLater();
    }
    WriteDownloadStates();
}

void DownloadManager::WriteDownloadStates()
{
    Buffer payload;
    payload.AppendUInt16(KResumeFileVersion);
    payload.AppendUInt32(quint32(iDownloads.size()));
    for (Download* download : std::as_const(iDownloads))
        payload << download->GetDownloadState();

    // Written beside the old list and renamed over it: a crash or a full disk
    // never leaves half a list.
    QSaveFile file(ResumeFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "DownloadManager: couldn't write" << file.fileName() << "-" << file.errorString();
        return;
    }
    // Set before any data is written, so the list of paths is readable by its owner alone from the
    // start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream stream(&file);
    // Stream version and byte order are fixed to match ReadDownloadStates; change them only in
    // both places.
    stream.setVersion(QDataStream::Qt_4_6);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << payload.ByteArray();
    // If the stream failed, commit is not called and QSaveFile discards the new file, leaving the
    // old list in place.
    if (stream.status() != QDataStream::Ok || !file.commit())
        qDebug() << "DownloadManager: couldn't write" << file.fileName() << "-" << file.errorString();
}

void DownloadManager::ReadDownloadStates()
{
    QFile file(ResumeFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "DownloadManager: no saved downloads in" << file.fileName();
        return;
    }
    QDataStream stream(&file);
    stream.setVersion(QDataStream::Qt_4_6);
    stream.setByteOrder(QDataStream::BigEndian);
    QByteArray bytes;
    stream >> bytes;
    // The byte array is stored with its length in front, so a file shorter than that length fails
    // here.
    if (stream.status() != QDataStream::Ok) {
        qDebug() << "DownloadManager: the saved download list is cut short, nothing restored";
        return;
    }

    DownloadStateBuffer buffer;
    buffer.AppendRaw(bytes);
    buffer.SetReadWritePosition(0);
    buffer.iVersion = buffer.ReadUInt16();
    if (buffer.iVersion > KResumeFileVersion) {
        qDebug() << "DownloadManager: saved download list of unknown version" << buffer.iVersion << ", nothing restored";
        return;
    }
    const quint32 count = buffer.ReadUInt32();

    // A count larger than the records that follow must not make downloads
    // out of nothing: reading stops where the data ends.
    QList<DownloadState> states;
    // With a count of 5 but data for two records, the loop ends after two and the difference is
    // logged below.
    for (quint32 i = 0; i < count && buffer.ReadWritePosition() < buffer.Size(); ++i) {
        DownloadState state(QString(), QString(), DownloadState::EActiveDownloadState);
        buffer >> state;
        if (state.Path().isEmpty() || state.DownloadPath().isEmpty()) {
            qDebug() << "DownloadManager: skipping an incomplete saved download, entry" << i;
            continue;
        }
        states.append(state);
    }
    if (quint32(states.size()) != count)
        qDebug() << "DownloadManager: the saved list announced" << count << "downloads, restoring" << states.size();
    // Started only after the whole file has been read, because a starting download may trigger a
    // save that replaces this file.
    for (const DownloadState& state : std::as_const(states))
        DownloadFile(state);
}
