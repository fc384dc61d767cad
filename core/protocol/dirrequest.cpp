/*
 * Converts between a folder name and a message holding the request type followed by that name as
 * one counted string.
 */
#include "protocol/dirrequest.h"

#include "protocol/message.h"

#include <QDebug>

DirRequest::DirRequest(const QString& aDir) : Request(EDirRequest), iDir(aDir) {}

DirRequest::DirRequest(Message& aMessage) : Request(EDirRequest)
{
    iDir = aMessage.ReadString();
}

DirRequest::~DirRequest() = default;

void DirRequest::Print() const
{
    qDebug() << "DirRequest::Print - dir:" << iDir;
}

Message* DirRequest::ToMessage() const
{
    // The caller owns the returned message.
    auto* message = new Message;
    message->AppendMessageType(EDirRequestMessage);
    message->AppendString(iDir);
    return message;
}
