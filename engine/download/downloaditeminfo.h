/*
 * Holds the sizes, paths, speed, phase and run state of one download item and signals each change.
 * Run state and phase are kept apart: one says whether the item may work now, the other how far it
 * has come. The record checks no transitions, so the order of steps is up to the item that owns
 * it.
 */
#ifndef CORVANTELIX_DOWNLOADITEMINFO_H
#define CORVANTELIX_DOWNLOADITEMINFO_H

#include <QObject>
#include <QString>

// The progress record of one download item. Every setter announces itself,
// also when the value did not change, so that observers never miss a step.
class DownloadItemInfo : public QObject
{
    Q_OBJECT

public:
    // DownloadItemFile handles answers only in ERunningRunState, and its Resume accepts only
    // EPausedRunState, not EPausedDueToErrorRunState.
    enum TRunState
    {
        EInitialRunState = 0,
        EWaitingForSessionRunState = 1,
        EPausedRunState = 2,
        EPausedDueToErrorRunState = 3,
        ERunningRunState = 4
    };

    // An item can reach EPreparingPhase while still waiting for a session, because its size
    // request may go out ahead of its turn.
    enum TDownloadPhase
    {
        ENotStartedPhase = 0,
        EPreparingPhase = 1,
        EPreparedPhase = 2,
        EDownloadingPhase = 3,
        EDownloadedPhase = 4,
        EVerifyingPhase = 5,
        EVerifiedPhase = 6,
        ERepairingPhase = 7,
        ERepairedPhase = 8,
        ECompletedPhase = 9
    };

    DownloadItemInfo() = default;

    quint64 TotalSize() const { return iTotalSize; }
    quint64 DownloadedSize() const { return iDownloadedSize; }
    QString LocalPath() const { return iLocalPath; }
    QString RemotePath() const { return iRemotePath; }
    quint64 Speed() const { return iSpeed; }
    TDownloadPhase Phase() const { return iPhase; }
    TRunState RunState() const { return iRunState; }

    void SetTotalSize(quint64 aSize);
    void SetDownloadedSize(quint64 aSize);
    void SetLocalPath(const QString& aPath);
    void SetRemotePath(const QString& aPath);
    void SetSpeed(quint64 aSpeed);
    void SetPhase(TDownloadPhase aPhase);
    void SetRunState(TRunState aState);

    bool operator==(const DownloadItemInfo& aOther) const;

signals:
    void Changed();
    void TotalSizeChanged();
    void DownloadedSizeChanged();
    void LocalPathChanged();
    void RemotePathChanged();
    void SpeedChanged();
    void PhaseChanged();
    void RunStateChanged();

private:
    // Stores a value and announces it: Changed, then the value's own signal.
    template <typename T>
    void Set(T& aField, const T& aValue, void (DownloadItemInfo::*aChanged)());

    // Zero is also a valid size for an empty file, so DownloadItemFile keeps its own flag for
    // whether the size is known.
    quint64 iTotalSize = 0;
    quint64 iDownloadedSize = 0;
    QString iLocalPath;
    QString iRemotePath;
    quint64 iSpeed = 0;
    TDownloadPhase iPhase = ENotStartedPhase;
    TRunState iRunState = EInitialRunState;
};

#endif
