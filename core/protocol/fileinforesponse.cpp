/*
 * Carries one directory entry between its object form and a message body. The reading constructor
 * extracts the entry with >> and ToMessage writes it with <<, so a change to FileInfo's stream
 * format must be made in both operators.
 */
#include "protocol/fileinforesponse.h"

#include "protocol/message.h"

#include <QDebug>

FileInfoResponse::FileInfoResponse(const FileInfo& aFileInfo)
    : Response(EFileInfoResponse), iFileInfo(aFileInfo)
{
}

FileInfoResponse::FileInfoResponse(Message& aMessage) : Response(EFileInfoResponse)
{
    aMessage >> iFileInfo;
}

FileInfoResponse::~FileInfoResponse() = default;

void FileInfoResponse::Print() const
{
    qDebug() << "FileInfoResponse::Print - name:" << iFileInfo.Name()
             << " size:" << iFileInfo.Size() << " type:" << int(iFileInfo.FileType());
}

Message* FileInfoResponse::ToMessage() const
{
    auto* message = new Message;
    message->AppendMessageType(EFileInfoResponseMessage);
    *message << iFileInfo;
    return message;
}
