#ifndef CORVANTELIX_PROTOCOL_FILEPARTREQUEST_H
#define CORVANTELIX_PROTOCOL_FILEPARTREQUEST_H

#include "protocol/request.h"

#include <QString>
#include <QtGlobal>

// Asks for one part of a public file: size bytes from offset.
class FilePartRequest : public Request
{
public:
    FilePartRequest(const QString& aFile, quint64 aOffset, int aSize);
    // Reads the body; the message type has already been consumed.
    explicit FilePartRequest(Message& aMessage);
    ~FilePartRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    QString iFile;
    quint64 iOffset;
    int iSize;
};

#endif
