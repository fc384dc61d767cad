#ifndef CORVANTELIX_PROTOCOL_LOGINRESPONSE_H
#define CORVANTELIX_PROTOCOL_LOGINRESPONSE_H

#include "protocol/response.h"

// Accepts a login; the body is the type alone.
class LoginResponse : public Response
{
public:
    LoginResponse();
    // The message type has already been consumed; nothing follows it.
    explicit LoginResponse(Message& aMessage);
    ~LoginResponse() override;

    void Print() const override;
    Message* ToMessage() const override;
};

#endif
