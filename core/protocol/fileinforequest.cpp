/*
 * Converts between a path and a message made of the request type and that path as one string.
 */
#include "protocol/fileinforequest.h"

#include "protocol/message.h"

#include <QDebug>

FileInfoRequest::FileInfoRequest(const QString& aPath) : Request(EFileInfoRequest), iPath(aPath) {}

FileInfoRequest::FileInfoRequest(Message& aMessage) : Request(EFileInfoRequest)
{
    // Reads the only field, matching what ToMessage() appends after the type.
    iPath = aMessage.ReadString();
}

FileInfoRequest::~FileInfoRequest() = default;

void FileInfoRequest::Print() const
{
    qDebug() << "FileInfoRequest::Print - " << iPath;
}

Message* FileInfoRequest::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EFileInfoRequestMessage);
    message->AppendString(iPath);
    return message;
}
