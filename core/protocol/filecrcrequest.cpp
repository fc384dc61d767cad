/*
 * Carries a file name, a start offset and a chunk size to and from a message, with the request
 * type written first.
 */
#include "protocol/filecrcrequest.h"

#include "protocol/message.h"

#include <QDebug>

FileCRCRequest::FileCRCRequest(const QString& aFile, quint64 aOffset, int aChecksumChunkSize)
    : Request(EFileCRCRequest), iFile(aFile), iOffset(aOffset),
      iChecksumChunkSize(aChecksumChunkSize)
{
}

FileCRCRequest::FileCRCRequest(Message& aMessage) : Request(EFileCRCRequest)
{
    // The body does not label its fields, so this order and these widths must match ToMessage();
    // change both together.
    iFile = aMessage.ReadString();
    iOffset = aMessage.ReadUInt64();
    iChecksumChunkSize = aMessage.ReadInt32();
}

FileCRCRequest::~FileCRCRequest() = default;

void FileCRCRequest::Print() const
{
    qDebug() << "FileCRCRequest::Print - " << iFile << " offset:" << iOffset
             << " chunksize:" << iChecksumChunkSize;
}

Message* FileCRCRequest::ToMessage() const
{
    // Ownership passes to the caller.
    auto* message = new Message;
    message->AppendMessageType(EFileCRCRequestMessage);
    message->AppendString(iFile);
    message->AppendUInt64(iOffset);
    message->AppendInt32(iChecksumChunkSize);
    return message;
}
