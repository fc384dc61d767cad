/*
 * Turns a user name and password into a message body and back. The name comes before the password
 * in both directions, and as both are plain strings, swapping them on one side would still parse
 * but exchange their values.
 */
#include "protocol/loginrequest.h"

#include "protocol/message.h"

#include <QDebug>

LoginRequest::LoginRequest(const QString& aUser, const QString& aPassword)
    : Request(ELoginRequest), iUser(aUser), iPassword(aPassword)
{
}

LoginRequest::LoginRequest(Message& aMessage) : Request(ELoginRequest)
{
    iUser = aMessage.ReadString();
    iPassword = aMessage.ReadString();
}

LoginRequest::~LoginRequest() = default;

void LoginRequest::Print() const
{
    qDebug() << "LoginRequest::Print - iUser:" << iUser << " iPassword:"
             << "********";
}

Message* LoginRequest::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(ELoginRequestMessage);
    message->AppendString(iUser);
    message->AppendString(iPassword);
    return message;
}
