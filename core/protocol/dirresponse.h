#ifndef CORVANTELIX_PROTOCOL_DIRRESPONSE_H
#define CORVANTELIX_PROTOCOL_DIRRESPONSE_H

#include "protocol/fileinfo.h"
#include "protocol/response.h"

#include <QFileInfo>
#include <QList>

// The listing of a public folder.
class DirResponse : public Response
{
public:
    explicit DirResponse(const QList<QFileInfo>& aFiles);
    explicit DirResponse(const QList<FileInfo>& aFiles);
    // Reads the body; the message type has already been consumed.
    explicit DirResponse(Message& aMessage);
    ~DirResponse() override;

    void Print() const override;
    // A listing that would not fit one frame keeps its leading entries that do.
    Message* ToMessage() const override;

    QList<FileInfo> iFiles;
};

#endif
