/*
 * Adds the 16-bit type code to a Buffer and reads it back through the buffer's integer calls.
 */
#include "protocol/message.h"

Message::Message() = default;

Message::~Message() = default;

void Message::Reset()
{
    Buffer::Reset();
}

void Message::AppendMessageType(MessageType aType)
{
    AppendUInt16(static_cast<quint16>(aType));
}

MessageType Message::ReadMessageType()
{
    return static_cast<MessageType>(ReadUInt16());
}

MessageType Message::PeekMessageType()
{
    // Reading moves the position, so it is put back afterwards and the next ReadMessageType
    // returns the same code.
    const qint64 position = ReadWritePosition();
    const MessageType type = ReadMessageType();
    SetReadWritePosition(position);
    return type;
}
