#ifndef CORVANTELIX_SERVERSESSION_H
#define CORVANTELIX_SERVERSESSION_H

#include "serving/session.h"

#include <QString>

class SessionAuthenticator;
class Upload;

// The serving side of one peer connection: logs the peer in against the
// node's accounts and runs at most one upload at a time.
class ServerSession : public Session
{
    Q_OBJECT

public:
    ServerSession(Socket* aSocket, FileShareManager& aFileShareManager);
    ~ServerSession() override;

    void SetSessionAuthenticator(SessionAuthenticator* aAuthenticator);
    QString User() const override;

protected:
    void ProcessMessage(Message& aMessage) override;

private slots:
    void UploadCompleteSlot();

private:
    void ProcessLoginRequestMessage(Message& aMessage);
    void LoginChecked(const QString& aUser, bool aAccepted);
    void ProcessMultipleFilePartRequestMessage(Message& aMessage);

    QString iUserName;
    SessionAuthenticator* iSessionAuthenticator = nullptr;
    Upload* iUpload = nullptr;
    bool iLoginPending = false;
};

#endif
