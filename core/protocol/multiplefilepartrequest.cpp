/*
 * Turns a request for a streamed file into a message body and back. The fields travel without
 * tags, so the reading constructor and ToMessage must keep the same order and widths.
 */
#include "protocol/multiplefilepartrequest.h"

#include "protocol/message.h"

#include <QDebug>

// The widening goes through qint64 to keep the sign: an aSize of -1 is stored as
// 18446744073709551615, while 4096 stays 4096.
MultipleFilePartRequest::MultipleFilePartRequest(const QString& aFile, quint64 aOffset, int aSize,
                                                 uint aChecksumChunkSize, short aResult)
    : Request(EMultipleFilePartRequest), iFile(aFile), iOffset(aOffset),
      iSize(quint64(qint64(aSize))), iChecksumChunkSize(aChecksumChunkSize), iResult(aResult)
{
}

MultipleFilePartRequest::MultipleFilePartRequest(Message& aMessage)
    : Request(EMultipleFilePartRequest)
{
    iFile = aMessage.ReadString();
    iOffset = aMessage.ReadUInt64();
    // The size takes 64 bits here, unlike the 32-bit size of FilePartRequest, so the two bodies
    // are not interchangeable even where their first fields match.
    iSize = aMessage.ReadUInt64();
    iChecksumChunkSize = aMessage.ReadUInt32();
    iResult = aMessage.ReadInt16();
}

MultipleFilePartRequest::~MultipleFilePartRequest() = default;

void MultipleFilePartRequest::Print() const
{
    qDebug() << "MultipleFilePartRequest::Print - iFile:" << iFile << " iOffset:" << iOffset
             << " iSize:" << iSize << " iChecksumChunkSize:" << iChecksumChunkSize
             << " iResult:" << iResult;
}

Message* MultipleFilePartRequest::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EMultipleFilePartRequestMessage);
    message->AppendString(iFile);
    message->AppendUInt64(iOffset);
    message->AppendUInt64(iSize);
    message->AppendUInt32(iChecksumChunkSize);
    message->AppendInt16(iResult);
    return message;
}
