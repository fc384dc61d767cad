#ifndef CORVANTELIX_BENCHSERVER_H
#define CORVANTELIX_BENCHSERVER_H

#include "serving/filesharemanager.h"

#include <QObject>
#include <memory>

class AuthenticationManager;
class Server;
class SessionMonitor;
class SettingsManager;

// A peer server publishing one folder to one account, kept until its first
// session ends: the benchmark serves exactly one fetch.
class BenchServer : public QObject
{
    Q_OBJECT

public:
    BenchServer(const QString& aFolder, const QString& aUser, const QString& aPassword);
    ~BenchServer() override;

    // The port chosen by the system on 127.0.0.1, or 0 on failure.
    int Listen();

signals:
    void Finished();

private slots:
    void SessionRemovedSlot(SessionMonitor* aMonitor);

private:
    FileShareManager iFileShareManager;
    std::unique_ptr<SettingsManager> iSettings;
    std::unique_ptr<AuthenticationManager> iAuthentication;
    std::unique_ptr<Server> iServer;
};

#endif
