#ifndef CORVANTELIX_PROTOCOL_FILEPARTRESPONSE_H
#define CORVANTELIX_PROTOCOL_FILEPARTRESPONSE_H

#include "protocol/message.h"
#include "protocol/response.h"

#include <QByteArray>
#include <QtGlobal>

// Most data bytes one part can carry: a frame's body less the type and the byte count.
const int KMaxFilePartDataSize = int(KMaxMessageBodySize) - 2 - 4;

// One part of a file's data.
class FilePartResponse : public Response
{
public:
    explicit FilePartResponse(const QByteArray& aData);
    // Copies the first aLength bytes of aData.
    FilePartResponse(const char* aData, qint64 aLength);
    // Reads the body; the message type has already been consumed.
    explicit FilePartResponse(Message& aMessage);
    ~FilePartResponse() override;

    void Print() const override;
    Message* ToMessage() const override;

    QByteArray iData;
};

#endif
