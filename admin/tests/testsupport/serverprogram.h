#ifndef SERVERPROGRAM_H
#define SERVERPROGRAM_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// The server program as a black-box test runs it: a process started with
// "-portable" in a data directory of its own, administered over TLS on
// 127.0.0.1:26000 with the token it keeps in that directory.
class ServerProgram
{
public:
    static const quint16 KAdminPort = 26000;

    // settings.ini as a user would leave it: the peer port and a download
    // folder inside the directory.
    static void prepareDataDirectory(QString const& aDir, int aPeerPort);
    static bool portIsFree(quint16 aPort);

    ServerProgram(QString const& aProgram, QString const& aDir);
    ~ServerProgram();

    // Starts the program and waits until it answers a request with its
    // token; false when it does not.
    bool start();
    QProcess& process() { return iProcess; }
    QByteArray const& token() const { return iToken; }

private:
    QString iProgram;
    QString iDir;
    QProcess iProcess;
    QByteArray iToken;
};

#endif // SERVERPROGRAM_H
