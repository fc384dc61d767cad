#ifndef CORVANTELIX_PROTOCOL_FILEINFORESPONSE_H
#define CORVANTELIX_PROTOCOL_FILEINFORESPONSE_H

#include "protocol/fileinfo.h"
#include "protocol/response.h"

// The directory entry of a requested file.
class FileInfoResponse : public Response
{
public:
    explicit FileInfoResponse(const FileInfo& aFileInfo);
    // Reads the body; the message type has already been consumed.
    explicit FileInfoResponse(Message& aMessage);
    ~FileInfoResponse() override;

    void Print() const override;
    Message* ToMessage() const override;

    FileInfo iFileInfo;
};

#endif
