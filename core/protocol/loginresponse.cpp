/*
 * Signals success by its type code alone: ToMessage appends no fields, so the reading constructor
 * leaves the message it is given untouched.
 */
#include "protocol/loginresponse.h"

#include "protocol/message.h"

#include <QDebug>

LoginResponse::LoginResponse() : Response(ELoginResponse) {}

LoginResponse::LoginResponse(Message& /*aMessage*/) : Response(ELoginResponse) {}

LoginResponse::~LoginResponse() = default;

void LoginResponse::Print() const
{
    qDebug() << "LoginResponse::Print";
}

Message* LoginResponse::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(ELoginResponseMessage);
    return message;
}
