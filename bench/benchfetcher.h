/*
 * Times one download of a published file over a single peer session. The object plays both roles
 * the session needs: it answers for the address and login as settings provider, and takes in the
 * replies as response observer. The caller connects to Finished() before calling Start(), and
 * reads the getters once that signal has come.
 */
#ifndef CORVANTELIX_BENCHFETCHER_H
#define CORVANTELIX_BENCHFETCHER_H

#include "serving/filesharemanager.h"
#include "serving/responseobserver.h"
#include "serving/session.h"
#include "serving/sessionsettingsprovider.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>

// Downloads one published file over the peer protocol the way a download's
// session does: one request for all parts, every response to one observer.
class BenchFetcher : public QObject, public SessionSettingsProvider, public ResponseObserver
{
    Q_OBJECT

public:
    BenchFetcher(int aPort, const QString& aUser, const QString& aPassword,
                 const QString& aPublicPath, const QString& aLocalPath);

    void Start();
    qint64 Received() const { return iReceived; }
    qint64 ElapsedMs() const { return iElapsedMs; }
    bool Completed() const { return iCompleted; }

    QString SessionAddress() override { return QStringLiteral("127.0.0.1"); }
    int SessionPort() override { return iPort; }
    QString SessionUser() override { return iUser; }
    QString SessionPassword() override { return iPassword; }
    void ReceivedResponse(Response* aResponse) override;

signals:
    void Finished();

private slots:
    void ConnectedSlot();
    void DisconnectedSlot();

private:
    void Finish(bool aCompleted);

    // Declared before iSession, so that it is built first and destroyed last, since a Session is
    // constructed from a share manager.
    FileShareManager iFileShareManager;
    Session iSession;
    int iPort;
    QString iUser;
    QString iPassword;
    QString iPublicPath;
    QFile iFile;
    QElapsedTimer iClock;
    qint64 iReceived = 0;
    qint64 iElapsedMs = 0;
    bool iCompleted = false;
    bool iFinished = false;
};

#endif
