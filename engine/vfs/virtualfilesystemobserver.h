#ifndef CORVANTELIX_VIRTUALFILESYSTEMOBSERVER_H
#define CORVANTELIX_VIRTUALFILESYSTEMOBSERVER_H

#include "protocol/fileinfo.h"

#include <QList>
#include <QString>

// Receives the listings it asked of the virtual file system: exactly one call
// per listing, with the path as asked, either inside VirtualFilesystem::Dir or
// later from the event loop. An observer destroyed with a listing outstanding
// withdraws first with VirtualFilesystem::RemoveObserver.
class VirtualFilesystemObserver
{
public:
    virtual void DirComplete(const QString& aPath, const QList<FileInfo>& aFiles) = 0;

protected:
    ~VirtualFilesystemObserver() = default;
};

#endif
