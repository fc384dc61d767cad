#ifndef CORVANTELIX_DOWNLOADPATHCHECK_H
#define CORVANTELIX_DOWNLOADPATHCHECK_H

#include <QString>

// Checks on paths that come from outside (a requested remote path, a name in
// a peer's listing, a restored download) before anything is written below the
// download folder. Each check that refuses says why in aReason.
class DownloadPathCheck
{
public:
    // A single entry name: not empty, not "." or "..", no "/" and no NUL.
    static bool IsSafeName(const QString& aName, QString* aReason = nullptr);

    // A virtual path "/site/..." whose every element is a safe name. A folder
    // path ends with "/" and needs the site; a file path needs a file below it.
    static bool IsSafeRemotePath(const QString& aRemotePath, QString* aReason = nullptr);

    // The local path of a remote path: the download folder (without its
    // trailing "/") followed by the remote path.
    static QString LocalPath(const QString& aDownloadFolder, const QString& aRemotePath);

    // Whether the cleaned, absolute form of aPath lies below aFolder.
    static bool IsInsideFolder(const QString& aFolder, const QString& aPath);

    // Whether aPath may be written: inside aFolder, and no element below the
    // folder that already exists is a symbolic link.
    static bool IsWritableBelow(const QString& aFolder, const QString& aPath, QString* aReason = nullptr);

    // The cleaned absolute form of a path; a trailing "/" (a folder) stays.
    static QString Absolute(const QString& aPath);

    // The absolute form of a path with every link resolved in the part of
    // it that exists; the rest is appended as it is, and a trailing "/"
    // stays. Two paths that name one place give the same text.
    static QString RealPath(const QString& aPath);

    // Whether aPath is aTree itself or, when aTree ends with "/", lies below it.
    static bool IsInTree(const QString& aTree, const QString& aPath);
};

#endif
