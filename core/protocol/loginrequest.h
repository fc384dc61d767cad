#ifndef CORVANTELIX_PROTOCOL_LOGINREQUEST_H
#define CORVANTELIX_PROTOCOL_LOGINREQUEST_H

#include "protocol/request.h"

#include <QString>

// User name and password, as the user entered it.
class LoginRequest : public Request
{
public:
    LoginRequest(const QString& aUser, const QString& aPassword);
    // Reads the body; the message type has already been consumed.
    explicit LoginRequest(Message& aMessage);
    ~LoginRequest() override;

    // The password is replaced by a fixed mask that tells nothing of it, not even its length.
    void Print() const override;
    Message* ToMessage() const override;

    QString iUser;
    QString iPassword;
};

#endif
