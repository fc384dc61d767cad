/*
 * Carries a block of file bytes as a response, in one of two ways. ToMessage copies data already
 * held in the object into a new message, while FramedBody lays out only the header so that the
 * caller can put the data straight into the final buffer.
 */
#include "protocol/filepartresponse.h"

#include "protocol/message.h"

#include <QDebug>
#include <QtEndian>

FilePartResponse::FilePartResponse(const QByteArray& aData)
    : Response(EFilePartResponse), iData(aData)
{
}

FilePartResponse::FilePartResponse(const char* aData, qint64 aLength)
    : Response(EFilePartResponse), iData(aData, aLength)
{
}

FilePartResponse::FilePartResponse(Message& aMessage) : Response(EFilePartResponse)
{
    // The data is the body's last field: taken over, not copied.
    iData = aMessage.TakeByteArray();
}

FilePartResponse::~FilePartResponse() = default;

void FilePartResponse::Print() const
{
    qDebug() << "FilePartResponse::Print - size:" << iData.size();
}

QByteArray FilePartResponse::FramedBody(int aSize)
{
    // For aSize 1000 the array has 1008 bytes: 0-1 left free, 2-3 type, 4-7 count, 8-1007 data.
    // Nothing is zeroed, so the caller must fill every data byte.
    QByteArray frame(KFramedDataOffset + aSize, Qt::Uninitialized);
    uchar* at = reinterpret_cast<uchar*>(frame.data()) + KFrameRoom;
    qToBigEndian<quint16>(quint16(EFilePartResponseMessage), at);
    qToBigEndian<quint32>(quint32(aSize), at + 2);
    return frame;
}

Message* FilePartResponse::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EFilePartResponseMessage);
    message->AppendByteArray(iData);
    return message;
}
