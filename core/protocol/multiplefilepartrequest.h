#ifndef CORVANTELIX_PROTOCOL_MULTIPLEFILEPARTREQUEST_H
#define CORVANTELIX_PROTOCOL_MULTIPLEFILEPARTREQUEST_H

#include "protocol/request.h"

#include <QString>
#include <QtGlobal>

// Asks for a public file from offset to its end, sent as a stream of parts.
class MultipleFilePartRequest : public Request
{
public:
    // aSize is sign-extended into the 64-bit member.
    MultipleFilePartRequest(const QString& aFile, quint64 aOffset, int aSize,
                            uint aChecksumChunkSize, short aResult);
    // Reads the body; the message type has already been consumed.
    explicit MultipleFilePartRequest(Message& aMessage);
    ~MultipleFilePartRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    QString iFile;
    quint64 iOffset;
    quint64 iSize;
    uint iChecksumChunkSize;
    short iResult;
};

#endif
