#pragma once

#include "vfs/virtualfilesystemobserver.h"

#include <QList>
#include <QString>

// Keeps every listing the virtual file system answers, in order.
class ListingRecorder : public VirtualFilesystemObserver
{
public:
    struct Answer
    {
        QString iPath;
        QList<FileInfo> iFiles;
    };

    void DirComplete(const QString& aPath, const QList<FileInfo>& aFiles) override
    {
        iAnswers.append({aPath, aFiles});
    }

    int Count(const QString& aPath) const;
    // The entries as "name/" for folders and "name:size" for files.
    static QStringList Describe(const QList<FileInfo>& aFiles);

    QList<Answer> iAnswers;
};
