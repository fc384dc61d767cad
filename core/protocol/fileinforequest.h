#ifndef CORVANTELIX_PROTOCOL_FILEINFOREQUEST_H
#define CORVANTELIX_PROTOCOL_FILEINFOREQUEST_H

#include "protocol/request.h"

#include <QString>

// Asks for the directory entry of a public file path.
class FileInfoRequest : public Request
{
public:
    explicit FileInfoRequest(const QString& aPath);
    // Reads the body; the message type has already been consumed.
    explicit FileInfoRequest(Message& aMessage);
    ~FileInfoRequest() override;

    void Print() const override;
    Message* ToMessage() const override;

    QString iPath;
};

#endif
