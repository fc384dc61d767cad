/*
 * Turns a request for a byte range of a file into a message body and back. ToMessage writes the
 * type first and then the fields; the reading constructor expects the position to be just past
 * that type.
 */
#include "protocol/filepartrequest.h"

#include "protocol/message.h"

#include <QDebug>

FilePartRequest::FilePartRequest(const QString& aFile, quint64 aOffset, int aSize)
    : Request(EFilePartRequest), iFile(aFile), iOffset(aOffset), iSize(aSize)
{
}

FilePartRequest::FilePartRequest(Message& aMessage) : Request(EFilePartRequest)
{
    // The fields carry no tags, so they must be read in the order and widths that ToMessage
    // appends: string, 64-bit offset, 32-bit size.
    iFile = aMessage.ReadString();
    iOffset = aMessage.ReadUInt64();
    iSize = aMessage.ReadInt32();
}

FilePartRequest::~FilePartRequest() = default;

void FilePartRequest::Print() const
{
    qDebug() << "FilePartRequest::Print - " << iFile << " " << iOffset << " " << iSize;
}

Message* FilePartRequest::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EFilePartRequestMessage);
    message->AppendString(iFile);
    message->AppendUInt64(iOffset);
    message->AppendInt32(iSize);
    return message;
}
