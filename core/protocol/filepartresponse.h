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

    // The body of a part of aSize data bytes (1 to KMaxFilePartDataSize)
    // behind KFrameRoom bytes left free for the frame's length field, as the
    // socket handler's SendFrame takes it; the caller writes the data at
    // KFramedDataOffset. The same bytes as ToMessage's, without the copy.
    static QByteArray FramedBody(int aSize);
    static constexpr int KFrameRoom = 2;
    static constexpr int KFramedDataOffset = KFrameRoom + 2 + 4;

    QByteArray iData;
};

#endif
