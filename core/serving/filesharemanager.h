#ifndef CORVANTELIX_FILESHAREMANAGER_H
#define CORVANTELIX_FILESHAREMANAGER_H

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QFile;

// The serving side's view of the node's shared folders. Each shared local
// folder is published under "/<folder name>/"; peers address files by such
// public paths. Every lookup that serves data resolves the public path to a
// canonical local path and serves it only when it lies inside the share's own
// canonical folder, so neither ".." nor a link can reach outside a share.
class FileShareManager
{
public:
    FileShareManager();

    bool AddDirToSharedFolders(const QString& aDir);
    bool RemoveDirFromSharedFolders(const QString& aPublicRoot);
    void RemoveAllSharedFolders();

    QString TranslatePathFromPublicToLocal(const QString& aPublicPath) const;
    QString TranslatePathFromLocalToPublic(const QString& aLocalPath) const;
    bool IsLocalPathShared(const QString& aLocalPath) const;

    bool IsPathShared(const QString& aPublicPath) const;
    QFile* GetOpenedSharedFileHandler(const QString& aPublicPath) const;
    QFileInfo FileInfo(const QString& aPublicPath) const;
    QByteArray Read(const QString& aPublicPath, unsigned long long aOffset, int aSize) const;
    QList<QFileInfo> Dir(const QString& aPublicPath) const;
    QStringList DirName(const QString& aPublicPath) const;
    quint16 ChecksumCRC(const QString& aPublicPath, unsigned long long aOffset, int aSize) const;

private:
    // The canonical local path of a public path that may be served, or a null
    // string (with a debug line saying why) when it may not.
    QString ResolveServedPath(const QString& aPublicPath) const;
    bool IsInsideShare(const QString& aCanonicalPath, const QString& aShareValue) const;
    QList<QFileInfo> ListServedDir(const QString& aPublicPath, bool aDirsFirst) const;

    QMap<QString, QString> iSharedFolders;
};

#endif
