#include "download/downloadpathcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {
void SetReason(QString* aReason, const QString& aText)
{
    if (aReason)
        *aReason = aText;
}
}

bool DownloadPathCheck::IsSafeName(const QString& aName, QString* aReason)
{
    if (aName.isEmpty()) {
        SetReason(aReason, QStringLiteral("empty element"));
        return false;
    }
    if (aName == QLatin1String(".") || aName == QLatin1String("..")) {
        SetReason(aReason, QStringLiteral("element \"%1\"").arg(aName));
        return false;
    }
    if (aName.contains(QLatin1Char('/'))) {
        SetReason(aReason, QStringLiteral("\"/\" inside a name"));
        return false;
    }
    if (aName.contains(QChar(0))) {
        SetReason(aReason, QStringLiteral("NUL inside a name"));
        return false;
    }
    return true;
}

bool DownloadPathCheck::IsSafeRemotePath(const QString& aRemotePath, QString* aReason)
{
    if (!aRemotePath.startsWith(QLatin1Char('/'))) {
        SetReason(aReason, QStringLiteral("not an absolute virtual path"));
        return false;
    }
    // For "/site/" the last slash is cut and the one element "site" passes as a folder, while
    // "/site" counts as a file and is refused below. "/" leaves an empty body, which splits into
    // one empty element and fails in IsSafeName().
    QString body = aRemotePath.mid(1);
    const bool folder = body.endsWith(QLatin1Char('/'));
    if (folder)
        body.chop(1);
    // Empty parts are kept: "//" or a lone "/" must not slip through as nothing.
    const QStringList elements = body.split(QLatin1Char('/'));
    for (const QString& element : elements) {
        if (!IsSafeName(element, aReason))
            return false;
    }
    if (!folder && elements.size() < 2) {
        SetReason(aReason, QStringLiteral("no file below the site"));
        return false;
    }
    return true;
}

// Adds no separator of its own, so the remote path has to begin with "/": "/dl/" and "/site/a"
// give "/dl/site/a".
QString DownloadPathCheck::LocalPath(const QString& aDownloadFolder, const QString& aRemotePath)
{
    QString folder = aDownloadFolder;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + aRemotePath;
}

QString DownloadPathCheck::Absolute(const QString& aPath)
{
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(aPath));
    // cleanPath() drops a trailing slash, so it is put back; the root already ends with one.
    if (aPath.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString DownloadPathCheck::RealPath(const QString& aPath)
{
    const bool folder = aPath.endsWith(QLatin1Char('/'));
    QString existing = Absolute(aPath);
    if (existing.size() > 1 && existing.endsWith(QLatin1Char('/')))
        existing.chop(1);
    QString rest;
    QString real = existing;
    while (!existing.isEmpty()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            real = canonical == QLatin1String("/") ? rest : canonical + rest;
            break;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    if (real.isEmpty())
        real = QStringLiteral("/");
    if (folder && !real.endsWith(QLatin1Char('/')))
        real += QLatin1Char('/');
    return real;
}

bool DownloadPathCheck::IsInTree(const QString& aTree, const QString& aPath)
{
    if (aTree.endsWith(QLatin1Char('/')))
        return aPath.startsWith(aTree) || aPath + QLatin1Char('/') == aTree;
    return aPath == aTree;
}

bool DownloadPathCheck::IsInsideFolder(const QString& aFolder, const QString& aPath)
{
    QString folder = Absolute(aFolder);
    // The slash keeps "/dl2/a" from matching the folder "/dl"; the size test below refuses the
    // folder itself.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString path = Absolute(aPath);
    return path.startsWith(folder) && path.size() > folder.size();
}

bool DownloadPathCheck::IsWritableBelow(const QString& aFolder, const QString& aPath, QString* aReason)
{
    if (!IsInsideFolder(aFolder, aPath)) {
        SetReason(aReason, QStringLiteral("outside the download folder"));
        return false;
    }
    QString folder = Absolute(aFolder);
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString path = Absolute(aPath);
    // Walk every element below the folder; the folder itself is the user's
    // choice and may be a link.
    const QStringList elements = path.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = folder;
    for (const QString& element : elements) {
        current += QLatin1Char('/') + element;
        const QFileInfo info(current);
        // Asked before exists(), which follows links and is false when the target is missing.
        if (info.isSymLink()) {
            SetReason(aReason, QStringLiteral("symbolic link at %1").arg(current));
            return false;
        }
        // Nothing can exist below a missing element, so no link is left to find.
        if (!info.exists())
            break;
    }
    return true;
}
