/*
 * Answers with a major and minor version number, using the same field layout as VersionRequest but
 * its own type code, so that the receiver can tell the two apart.
 */
#include "protocol/versionresponse.h"

#include "protocol/message.h"

#include <QDebug>

VersionResponse::VersionResponse(quint16 aMajor, quint16 aMinor)
    : Response(EVersionResponse), iMajor(aMajor), iMinor(aMinor)
{
}

VersionResponse::VersionResponse(Message& aMessage) : Response(EVersionResponse)
{
    // Must follow the order of ToMessage: major first, then minor, 16 bits each.
    iMajor = aMessage.ReadUInt16();
    iMinor = aMessage.ReadUInt16();
}

VersionResponse::~VersionResponse() = default;

void VersionResponse::Print() const
{
    qDebug() << "VersionResponse::Print - iMajor:" << iMajor << " iMinor:" << iMinor;
}

Message* VersionResponse::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EVersionResponseMessage);
    message->AppendUInt16(iMajor);
    message->AppendUInt16(iMinor);
    return message;
}
