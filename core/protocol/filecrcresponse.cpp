#include "protocol/filecrcresponse.h"

#include "protocol/message.h"

#include <QDebug>

namespace {
// Type, chunk size and count take 8 bytes; each value two more.
const int KMaxChecksums = int((KMaxMessageBodySize - 2 - 4 - 2) / 2);
} // namespace

FileCRCResponse::FileCRCResponse(const QList<quint16>& aChecksums, int aChecksumChunkSize)
    : Response(EFileCRCResponse), iChecksums(aChecksums), iChecksumChunkSize(aChecksumChunkSize)
{
}

FileCRCResponse::FileCRCResponse(Message& aMessage) : Response(EFileCRCResponse)
{
    iChecksumChunkSize = aMessage.ReadInt32();
    const quint16 count = aMessage.ReadUInt16();
    // A count larger than the values present ends with the data.
    for (quint16 i = 0; i < count && aMessage.ReadWritePosition() < aMessage.Size(); ++i)
        iChecksums.append(aMessage.ReadUInt16());
    if (iChecksums.size() < count)
        qDebug() << "FileCRCResponse::FileCRCResponse: body ended after" << iChecksums.size()
                 << "of" << count << "announced values";
}

FileCRCResponse::~FileCRCResponse() = default;

void FileCRCResponse::Print() const
{
    qDebug() << "FileCRCResponse::Print - count:" << iChecksums.size()
             << " chunksize:" << iChecksumChunkSize;
    for (int i = 0; i < iChecksums.size(); ++i)
        qDebug() << " " << i << iChecksums.at(i);
}

Message* FileCRCResponse::ToMessage() const
{
    // A longer list would overflow the count and the frame, and the peer would misread it.
    const int count = int(qMin<qsizetype>(iChecksums.size(), KMaxChecksums));
    if (count < iChecksums.size())
        qDebug() << "FileCRCResponse::ToMessage: checksums truncated to" << count << "of"
                 << iChecksums.size() << "to fit one message";

    auto* message = new Message;
    message->AppendMessageType(EFileCRCResponseMessage);
    message->AppendInt32(iChecksumChunkSize);
    message->AppendUInt16(quint16(count));
    for (int i = 0; i < count; ++i)
        message->AppendUInt16(iChecksums.at(i));
    return message;
}
