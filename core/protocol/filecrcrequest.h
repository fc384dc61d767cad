#ifndef CORVANTELIX_PROTOCOL_FILECRCREQUEST_H
#define CORVANTELIX_PROTOCOL_FILECRCREQUEST_H

#include "protocol/request.h"

#include <QString>
#include <QtGlobal>

// Asks for the checksums of a public file from offset, per chunk of the given size.
class FileCRCRequest : public Request
{
public:
    FileCRCRequest(const QString& aFile, quint64 aOffset, int aChecksumChunkSize);
    // Reads the body; the message type has already been consumed.
    explicit FileCRCRequest(Message& aMessage);
    ~FileCRCRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    QString iFile;
    quint64 iOffset;
    int iChecksumChunkSize;
};

#endif
