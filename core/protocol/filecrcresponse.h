#ifndef CORVANTELIX_PROTOCOL_FILECRCRESPONSE_H
#define CORVANTELIX_PROTOCOL_FILECRCRESPONSE_H

#include "protocol/response.h"

#include <QList>
#include <QtGlobal>

// Checksums of consecutive chunks of a file; also marks the end of an upload.
class FileCRCResponse : public Response
{
public:
    FileCRCResponse(const QList<quint16>& aChecksums, int aChecksumChunkSize);
    // Reads the body; the message type has already been consumed.
    explicit FileCRCResponse(Message& aMessage);
    ~FileCRCResponse() override;

    void Print() const override;
    // Writes only as many values as one frame and the 16-bit count can carry.
    Message* ToMessage() const override;

    QList<quint16> iChecksums;
    int iChecksumChunkSize;
};

#endif
