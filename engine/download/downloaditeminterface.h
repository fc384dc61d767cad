#ifndef CORVANTELIX_DOWNLOADITEMINTERFACE_H
#define CORVANTELIX_DOWNLOADITEMINTERFACE_H

#include <QObject>
#include <QString>

// Status values of a download, as the administration service reports them.
enum TDownloadStatus
{
    ENotStartedStatus = 0,
    EPreparingStatus = 1,
    EDownloadingStatus = 2,
    EVerifyingStatus = 3,
    ERepairingStatus = 4,
    ECompletedStatus = 5,
    // Stopped by an error (the reason is in the debug log) until it is resumed.
    EErrorStatus = 6,
    // Paused by the user, neither complete nor stopped by an error.
    EPausedStatus = 7
};

// What the administration service sees of one download.
class DownloadItemInterface : public QObject
{
    Q_OBJECT

public:
    ~DownloadItemInterface() override = default;

    virtual quint64 TotalSize() const = 0;
    virtual quint64 DownloadedSize() const = 0;
    virtual QString LocalPath() const = 0;
    virtual QString RemotePath() const = 0;
    virtual int Status() const = 0;
    virtual quint64 Speed() const = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Cancel(bool aDeleteFiles) = 0;
    virtual int Id() const = 0;

signals:
    void Changed();
};

#endif
