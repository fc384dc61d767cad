/*
 * Maps public paths onto shared local folders and reads files and listings from them. Calls that
 * return file data, entries or listings go through ResolveServedPath, which checks the path's
 * form, finds its share, resolves links and tests that the result lies inside that share; the
 * exception is "/", which stands for the list of shares. The two Translate methods only rewrite
 * strings, so their result alone does not show that a path may be served. All of them depend on
 * the map of shares, whose keys and values both end in "/".
 */
#include "serving/filesharemanager.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A public path names a share root and the elements below it. Elements that
// are empty, "." or "..", and characters that some layer below could read as
// a separator or terminator, never reach the file system.
bool IsWellFormedPublicPath(const QString& aPublicPath, QString& aReason)
{
    if (!aPublicPath.startsWith(QLatin1Char('/'))) {
        aReason = QStringLiteral("not absolute");
        return false;
    }
    if (aPublicPath.contains(QChar(0)) || aPublicPath.contains(QLatin1Char('\\'))) {
        aReason = QStringLiteral("NUL or backslash in path");
        return false;
    }
    // "/Music/a/" becomes "Music/a" and passes with two elements. "/Music//a" keeps an empty
    // element and is refused, and "/" leaves nothing, so no share is named.
    QString body = aPublicPath.mid(1);
    // Folder paths end in "/"; that one separator is not an empty element.
    if (body.endsWith(QLatin1Char('/')))
        body.chop(1);
    if (body.isEmpty()) {
        aReason = QStringLiteral("no share named");
        return false;
    }
    const QStringList elements = body.split(QLatin1Char('/'));
    for (const QString& element : elements) {
        if (element.isEmpty() || element == QLatin1String(".") || element == QLatin1String("..")) {
            aReason = QStringLiteral("empty, \".\" or \"..\" element");
            return false;
        }
    }
    return true;
}

} // namespace

FileShareManager::FileShareManager() = default;

bool FileShareManager::AddDirToSharedFolders(const QString& aDir)
{
    const QDir dir(aDir);
    // "/srv/Music" is stored as key "/Music/" with value "/srv/Music/". The closing slashes let
    // the translations join strings directly and make prefix tests stop at a folder boundary. A
    // second folder with the same last name replaces the first, since the key is the same.
    iSharedFolders.insert(QLatin1Char('/') + dir.dirName() + QLatin1Char('/'),
                          dir.absolutePath() + QLatin1Char('/'));
    return true;
}

bool FileShareManager::RemoveDirFromSharedFolders(const QString& aPublicRoot)
{
    // The argument must be the full key, such as "/Music/"; "Music" matches nothing and gives
    // false.
    return iSharedFolders.remove(aPublicRoot) > 0;
}

void FileShareManager::RemoveAllSharedFolders()
{
    iSharedFolders.clear();
}

QString FileShareManager::TranslatePathFromPublicToLocal(const QString& aPublicPath) const
{
    // "/Music/a/b.mp3" splits into root "/Music/" and rest "a/b.mp3", giving "/srv/Music/a/b.mp3".
    // The trailing separator is included only if present, so a bare "/Music" does not match the
    // key "/Music/".
    const QString root = aPublicPath.section(QLatin1Char('/'), 1, 1,
        QString::SectionIncludeLeadingSep | QString::SectionIncludeTrailingSep);
    const QString rest = aPublicPath.section(QLatin1Char('/'), 2, -1);
    const auto it = iSharedFolders.constFind(root);
    // An unknown root gives a relative path, which no share contains.
    return it == iSharedFolders.constEnd() ? rest : it.value() + rest;
}

QString FileShareManager::TranslatePathFromLocalToPublic(const QString& aLocalPath) const
{
    // Shares are tried in key order and the first match wins, which matters when one shared folder
    // lies inside another. A path under no share gives a null string.
    for (auto it = iSharedFolders.constBegin(); it != iSharedFolders.constEnd(); ++it) {
        if (aLocalPath.startsWith(it.value()))
            return it.key() + aLocalPath.mid(it.value().size());
    }
    return QString();
}

// Works on text alone: cleanPath folds "..", but links are not followed and the disk is not
// consulted, unlike in ResolveServedPath.
bool FileShareManager::IsLocalPathShared(const QString& aLocalPath) const
{
    // The appended "/" makes a share folder itself count and keeps a sibling
    // with a longer name ("Music2" next to "Music") out.
    const QString cleaned = QDir::cleanPath(aLocalPath) + QLatin1Char('/');
    for (const QString& folder : iSharedFolders) {
        if (cleaned.startsWith(folder))
            return true;
    }
    return false;
}

bool FileShareManager::IsInsideShare(const QString& aCanonicalPath, const QString& aShareValue) const
{
    // The share folder may itself be reached through a link, so it is resolved too; otherwise the
    // two paths could not be compared. The result is empty when the folder no longer exists, and
    // then nothing counts as inside.
    const QString shareCanonical = QFileInfo(aShareValue).canonicalFilePath();
    if (shareCanonical.isEmpty())
        return false;
    if (aCanonicalPath == shareCanonical)
        return true;
    // The closing slash keeps "/srv/Music2/x" out of "/srv/Music". A path that already ends in
    // one, such as "/", must not get a second, or no path would match.
    const QString prefix = shareCanonical.endsWith(QLatin1Char('/'))
        ? shareCanonical : shareCanonical + QLatin1Char('/');
    return aCanonicalPath.startsWith(prefix);
}

QString FileShareManager::ResolveServedPath(const QString& aPublicPath) const
{
    // The order matters: the form is checked before any disk access, and containment is tested on
    // the canonical path, where links are already resolved. Callers detect refusal with isNull().
    QString reason;
    if (!IsWellFormedPublicPath(aPublicPath, reason)) {
        qDebug() << "FileShareManager: refused" << aPublicPath << reason;
        return QString();
    }
    const QString root = aPublicPath.section(QLatin1Char('/'), 1, 1,
        QString::SectionIncludeLeadingSep | QString::SectionIncludeTrailingSep);
    const auto share = iSharedFolders.constFind(root);
    if (share == iSharedFolders.constEnd()) {
        qDebug() << "FileShareManager: refused" << aPublicPath << "no such share";
        return QString();
    }
    const QString local = TranslatePathFromPublicToLocal(aPublicPath);
    const QString canonical = QFileInfo(local).canonicalFilePath();
    if (canonical.isEmpty()) {
        qDebug() << "FileShareManager: refused" << aPublicPath << "does not exist";
        return QString();
    }
    if (!IsInsideShare(canonical, share.value())) {
        qDebug() << "FileShareManager: refused" << aPublicPath << "resolves outside its share";
        return QString();
    }
    return canonical;
}

bool FileShareManager::IsPathShared(const QString& aPublicPath) const
{
    return !ResolveServedPath(aPublicPath).isNull();
}

// The caller owns the returned file, and deleting it closes the descriptor. Because the canonical
// path is opened, a link whose target lies inside the share is still served, through that target.
QFile* FileShareManager::GetOpenedSharedFileHandler(const QString& aPublicPath) const
{
    const QString canonical = ResolveServedPath(aPublicPath);
    if (canonical.isNull())
        return nullptr;
    // Opened without following a link and without blocking, then checked on
    // the open descriptor itself: a FIFO would otherwise block the server
    // thread in open(), and a link swapped in after the check is refused.
    const int fd = ::open(QFile::encodeName(canonical).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qDebug() << "FileShareManager: cannot open" << aPublicPath;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        qDebug() << "FileShareManager: refused" << aPublicPath << "not a regular file";
        ::close(fd);
        return nullptr;
    }
    // Non-blocking mode was wanted only for the open itself, so it is cleared before the
    // descriptor is handed on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The path only gives the object its name; data comes from the descriptor checked above. If
    // the adoption fails, the descriptor is still ours to close.
    QFile* file = new QFile(canonical);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        qDebug() << "FileShareManager: cannot adopt descriptor for" << aPublicPath;
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

QFileInfo FileShareManager::FileInfo(const QString& aPublicPath) const
{
    const QString canonical = ResolveServedPath(aPublicPath);
    if (canonical.isNull())
        return QFileInfo();
    // The kind is tested on the resolved target, so a FIFO, socket or device is refused even when
    // the path names a link to it.
    const QFileInfo target(canonical);
    if (!target.isFile() && !target.isDir()) {
        qDebug() << "FileShareManager: refused" << aPublicPath << "neither folder nor regular file";
        return QFileInfo();
    }
    // The entry keeps the name the peer asked for, also when it is a link.
    return QFileInfo(TranslatePathFromPublicToLocal(aPublicPath));
}

// Returns a null array for a refused path, an offset at or past the end, and a zero size alike, so
// callers cannot tell these cases apart.
QByteArray FileShareManager::Read(const QString& aPublicPath, unsigned long long aOffset, int aSize) const
{
    if (aSize < 0) {
        qDebug() << "FileShareManager: refused read of" << aPublicPath << "negative size" << aSize;
        return QByteArray();
    }
    QFile* file = GetOpenedSharedFileHandler(aPublicPath);
    if (!file)
        return QByteArray();
    QByteArray data;
    const qint64 size = file->size();
    // The offset is compared as unsigned before the cast, so a value of 2^63 or more fails here
    // instead of turning negative. In a 1000-byte file, offset 900 with size 400 reads 100 bytes.
    if (aOffset < static_cast<unsigned long long>(size) && file->seek(static_cast<qint64>(aOffset))) {
        // Never allocates more than the file still holds.
        data = file->read(qMin<qint64>(aSize, size - static_cast<qint64>(aOffset)));
    }
    delete file;
    return data.isEmpty() ? QByteArray() : data;
}

// A refused path and an empty folder both give an empty list; only the debug output differs.
QList<QFileInfo> FileShareManager::ListServedDir(const QString& aPublicPath, bool aDirsFirst) const
{
    QList<QFileInfo> entries;
    const QString canonical = ResolveServedPath(aPublicPath);
    if (canonical.isNull())
        return entries;
    if (!QFileInfo(canonical).isDir()) {
        qDebug() << "FileShareManager: refused listing of" << aPublicPath << "not a folder";
        return entries;
    }
    const QString root = aPublicPath.section(QLatin1Char('/'), 1, 1,
        QString::SectionIncludeLeadingSep | QString::SectionIncludeTrailingSep);
    const QString shareValue = iSharedFolders.value(root);
    const QDir dir(canonical);
    // The two orders differ: with a folder "b" and a file "A", folders first gives b, A, while the
    // name order ignoring case gives A, b. Entries of Dir and DirName therefore cannot be paired
    // by index.
    const QDir::SortFlags sort = aDirsFirst ? QDir::SortFlags(QDir::DirsFirst)
                                            : QDir::SortFlags(QDir::Name | QDir::IgnoreCase);
    const QFileInfoList all = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, sort);
    for (const QFileInfo& entry : all) {
        if (!entry.isDir() && !entry.isFile())
            continue;
        // A link is listed only when what it names could also be served.
        if (entry.isSymLink() && !IsInsideShare(entry.canonicalFilePath(), shareValue))
            continue;
        entries.append(entry);
    }
    return entries;
}

QList<QFileInfo> FileShareManager::Dir(const QString& aPublicPath) const
{
    // "/" names no share and would be refused by ResolveServedPath, so it is answered here.
    if (aPublicPath == QLatin1String("/")) {
        // The published roots, as configured; they are not looked up on disk.
        QList<QFileInfo> roots;
        // The closing slash is cut so that fileName() gives "Music"; for a path ending in "/" it
        // would be empty.
        for (const QString& folder : iSharedFolders)
            roots.append(QFileInfo(folder.chopped(1)));
        return roots;
    }
    return ListServedDir(aPublicPath, true);
}

// For "/" the names are whole keys such as "/Music/", while for a folder they are bare entry
// names.
QStringList FileShareManager::DirName(const QString& aPublicPath) const
{
    if (aPublicPath == QLatin1String("/"))
        return iSharedFolders.keys();
    QStringList names;
    const QList<QFileInfo> entries = ListServedDir(aPublicPath, false);
    for (const QFileInfo& entry : entries)
        names.append(entry.fileName());
    return names;
}

quint16 FileShareManager::ChecksumCRC(const QString& aPublicPath, unsigned long long aOffset, int aSize) const
{
    // A refused or empty read gives the checksum of zero bytes rather than a separate error value.
    return qChecksum(Read(aPublicPath, aOffset, aSize));
}
