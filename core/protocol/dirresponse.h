#ifndef CORVANTELIX_PROTOCOL_DIRRESPONSE_H
#define CORVANTELIX_PROTOCOL_DIRRESPONSE_H

#include "protocol/fileinfo.h"
#include "protocol/response.h"

#include <QFileInfo>
#include <QList>

// Largest record of one listed entry: a name of at most 255 UTF-16 units as a
// counted string, the 64-bit size and the 32-bit type.
const qint64 KMaxDirEntryRecordSize = 4 + 2 * 255 + 8 + 4;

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

    // True for a received listing whose body is so close to the frame limit that
    // the sender may have left entries out: the wire cannot say that it did.
    bool MayBeIncomplete() const;

    QList<FileInfo> iFiles;

private:
    // Size of the received body including its type; 0 for a listing built locally.
    qint64 iReceivedBodySize = 0;
};

#endif
