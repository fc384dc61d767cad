/*
 * Turns a major and minor version number into a message body and back. It only transports the
 * numbers; comparing them is left to the receiver.
 */
#include "protocol/versionrequest.h"

#include "protocol/message.h"

#include <QDebug>

VersionRequest::VersionRequest(quint16 aMajor, quint16 aMinor)
    : Request(EVersionRequest), iMajor(aMajor), iMinor(aMinor)
{
}

VersionRequest::VersionRequest(Message& aMessage) : Request(EVersionRequest)
{
    // Major comes before minor, as ToMessage writes them; both are 16 bits wide, so a swap would
    // go unnoticed.
    iMajor = aMessage.ReadUInt16();
    iMinor = aMessage.ReadUInt16();
}

VersionRequest::~VersionRequest() = default;

void VersionRequest::Print() const
{
    qDebug() << "VersionRequest::Print - iMajor:" << iMajor << " iMinor:" << iMinor;
}

Message* VersionRequest::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EVersionRequestMessage);
    message->AppendUInt16(iMajor);
    message->AppendUInt16(iMinor);
    return message;
}
