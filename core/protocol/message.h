#ifndef CORVANTELIX_PROTOCOL_MESSAGE_H
#define CORVANTELIX_PROTOCOL_MESSAGE_H

#include "protocol/buffer.h"

// The 16-bit type at the start of every peer message body. Its underlying type is fixed so
// that any code received from a peer is a valid value.
enum MessageType : quint16
{
    EDirRequestMessage = 0,
    EDirResponseMessage = 1,
    EPrepareFileRequestMessage = 2,
    EFilePartRequestMessage = 3,
    EMultipleFilePartRequestMessage = 4,
    EFilePartResponseMessage = 5,
    EFileInfoRequestMessage = 6,
    EFileInfoResponseMessage = 7,
    EFileCRCRequestMessage = 8,
    EFileCRCResponseMessage = 9,
    EVersionRequestMessage = 10,
    EVersionResponseMessage = 11,
    ELoginRequestMessage = 12,
    ELoginResponseMessage = 13,
    // Never sent: stands for any type, or for no message yet.
    EAnyMessage = 14
};

// Largest body a frame can carry: its length field has 16 bits.
const qint64 KMaxMessageBodySize = 65535;

// One peer message body: the message type followed by the fields of that type.
class Message : public Buffer
{
public:
    Message();
    ~Message() override;

    void Reset() override;

    void AppendMessageType(MessageType aType);
    MessageType ReadMessageType();
    // Reads the type without consuming it.
    MessageType PeekMessageType();
};

#endif
