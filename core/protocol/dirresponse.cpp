#include "protocol/dirresponse.h"

#include "protocol/message.h"

#include <QDebug>

namespace {
// Bytes of one entry's record: counted name, 64-bit size, 32-bit type.
qint64 RecordSize(const FileInfo& aFileInfo)
{
    return 4 + 2 * qint64(aFileInfo.Name().size()) + 8 + 4;
}
} // namespace

DirResponse::DirResponse(const QList<QFileInfo>& aFiles) : Response(EDirResponse)
{
    iFiles.reserve(aFiles.size());
    for (const QFileInfo& file : aFiles)
        iFiles.append(FileInfo(file));
}

DirResponse::DirResponse(const QList<FileInfo>& aFiles) : Response(EDirResponse), iFiles(aFiles) {}

DirResponse::DirResponse(Message& aMessage) : Response(EDirResponse), iReceivedBodySize(aMessage.Size())
{
    const quint16 count = aMessage.ReadUInt16();
    // A count larger than the records present ends with the data.
    for (quint16 i = 0; i < count && aMessage.ReadWritePosition() < aMessage.Size(); ++i) {
        FileInfo file;
        aMessage >> file;
        iFiles.append(file);
    }
    if (iFiles.size() < count)
        qDebug() << "DirResponse::DirResponse: body ended after" << iFiles.size() << "of" << count
                 << "announced entries";
}

DirResponse::~DirResponse() = default;

bool DirResponse::MayBeIncomplete() const
{
    // A sender cuts a listing only when the next record would not fit, so a
    // body with room left for the largest record holds every entry.
    return iReceivedBodySize + KMaxDirEntryRecordSize > KMaxMessageBodySize;
}

void DirResponse::Print() const
{
    qDebug() << "DirResponse::Print - count:" << iFiles.size();
    for (int i = 0; i < iFiles.size(); ++i) {
        const FileInfo& file = iFiles.at(i);
        if (file.IsDir())
            qDebug() << " " << i << " DIR " << file.Path() << file.Name();
        else
            qDebug() << " " << i << " " << file.Size() << " " << file.Path() << file.Name();
    }
}

Message* DirResponse::ToMessage() const
{
    // The frame carries at most KMaxMessageBodySize bytes and the listing has no paging,
    // so a long listing is cut after the last entry that fits.
    qint64 bodySize = 2 + 2;
    int fitting = 0;
    while (fitting < iFiles.size() &&
           bodySize + RecordSize(iFiles.at(fitting)) <= KMaxMessageBodySize) {
        bodySize += RecordSize(iFiles.at(fitting));
        ++fitting;
    }
    if (fitting < iFiles.size())
        qDebug() << "DirResponse::ToMessage: listing truncated to" << fitting << "of"
                 << iFiles.size() << "entries to fit one message";

    auto* message = new Message;
    message->AppendMessageType(EDirResponseMessage);
    message->AppendUInt16(quint16(fitting));
    for (int i = 0; i < fitting; ++i)
        *message << iFiles.at(i);
    return message;
}
