/*
 * Exercises FileShareManager on a real directory tree and checks that public paths such as
 * /Share/b.txt reach what lies inside a share and nothing beside it. initTestCase builds one tree
 * and publishes it through iManager; the refusal, listing and reading tests then query that
 * manager without changing it. Tests of path translation build a manager of their own, often over
 * folders that do not exist, since translation works on text alone. Where a test has a _data
 * function, QtTest runs the test once for each row it adds.
 */
#include "serving/filesharemanager.h"

#include <QDir>
#include <QFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

// Fixture: <tmp>/Share holds files, a sub-folder, hidden entries, links that
// stay inside and links that leave, and a FIFO; <tmp>/secret.txt lies beside
// the share and must never be served.
class tst_FileShareManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void translatesBetweenPublicAndLocal_data();
    void translatesBetweenPublicAndLocal();
    void localToPublicOutsideAnyShareIsNull();
    void laterShareWithSameNameReplacesEarlier();
    void textualShareTest_data();
    void textualShareTest();

    void refusesHostilePaths_data();
    void refusesHostilePaths();
    void servesLinksThatStayInside_data();
    void servesLinksThatStayInside();

    void listsRootInKeyOrderWithoutDiskLookup();
    void listsFolderDirsFirstWithoutHiddenOrSpecialEntries();
    void dirNameSortsIgnoringCase();
    void listingOfARefusedPathIsEmpty_data();
    void listingOfARefusedPathIsEmpty();

    void readsWithinTheFile_data();
    void readsWithinTheFile();
    void checksumMatchesReadBytes();

private:
    // A failed check returns from this helper only, so the caller runs on to its next line. The
    // failure is still recorded against initTestCase, and QtTest then skips the test functions.
    static void writeFile(const QString& aPath, const QByteArray& aData);

    // Deletes the whole tree when the test object goes. It is declared before iManager and
    // therefore destroyed after it.
    QTemporaryDir iTmp;
    QString iShare;
    // Holds one share, whose public root /Share/ comes from the last element of iShare.
    FileShareManager iManager;
};

void tst_FileShareManager::writeFile(const QString& aPath, const QByteArray& aData)
{
    QFile f(aPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(aData), aData.size());
}

void tst_FileShareManager::initTestCase()
{
    QVERIFY(iTmp.isValid());
    const QString base = iTmp.path();
    iShare = base + QStringLiteral("/Share");
    QVERIFY(QDir().mkpath(iShare + QStringLiteral("/sub/deeper")));
    // Lies beside the share and serves as the target of the outdir link.
    QVERIFY(QDir().mkpath(base + QStringLiteral("/outside")));
    writeFile(base + QStringLiteral("/secret.txt"), "secret");
    writeFile(base + QStringLiteral("/outside/o.txt"), "outside");
    writeFile(iShare + QStringLiteral("/b.txt"), "0123456789");
    writeFile(iShare + QStringLiteral("/A.txt"), "A");
    writeFile(iShare + QStringLiteral("/.hidden"), "h");
    writeFile(iShare + QStringLiteral("/sub/inner.txt"), "inner");
    // The first argument is the target and the second the new link. All targets are absolute, so
    // what decides between inside and outside is where a link ends, not how it is written.
    QVERIFY(QFile::link(iShare + QStringLiteral("/b.txt"), iShare + QStringLiteral("/inlink.txt")));
    QVERIFY(QFile::link(iShare + QStringLiteral("/sub"), iShare + QStringLiteral("/sublink")));
    QVERIFY(QFile::link(base + QStringLiteral("/secret.txt"), iShare + QStringLiteral("/outlink.txt")));
    QVERIFY(QFile::link(base + QStringLiteral("/outside"), iShare + QStringLiteral("/outdir")));
    // The target is never created. A symbolic link may be made without one, and the share has to
    // cope with such an entry.
    QVERIFY(QFile::link(base + QStringLiteral("/nothing"), iShare + QStringLiteral("/broken")));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A manager
    // that opened an entry before looking at its type would hang the test instead of failing it.
    QCOMPARE(::mkfifo(QFile::encodeName(iShare + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(iManager.AddDirToSharedFolders(iShare));
}

void tst_FileShareManager::translatesBetweenPublicAndLocal_data()
{
    QTest::addColumn<QString>("publicPath");
    QTest::addColumn<QString>("localPath");
    QTest::newRow("file below a share") << "/Music/a/b.mp3" << "/home/u/Music/a/b.mp3";
    QTest::newRow("share root with slash") << "/Music/" << "/home/u/Music/";
    // A root counts as a key only with its closing slash. The empty string in this row matches a
    // null result too, because QString compares the two as equal.
    QTest::newRow("root without slash is no key") << "/Music" << "";
    // Translation does not resolve dot-dot. Refusing such a path is a separate step, which
    // refusesHostilePaths covers.
    QTest::newRow("dot-dot stays textual") << "/Music/../secret.txt" << "/home/u/Music/../secret.txt";
    // The root is cut off although nobody published it, and the rest comes back without a leading
    // slash. From /Other/x that leaves x.
    QTest::newRow("unknown root gives relative path") << "/Other/x" << "x";
}

void tst_FileShareManager::translatesBetweenPublicAndLocal()
{
    QFETCH(QString, publicPath);
    QFETCH(QString, localPath);
    FileShareManager manager;
    manager.AddDirToSharedFolders(QStringLiteral("/home/u/Music"));
    QCOMPARE(manager.TranslatePathFromPublicToLocal(publicPath), localPath);
    // Only rows with an absolute local path can be turned back. The results "" and "x" have lost
    // their root, so there is nothing to compare them with.
    if (localPath.startsWith(QLatin1Char('/')))
        QCOMPARE(manager.TranslatePathFromLocalToPublic(localPath), publicPath);
    // Looking up /Other/ must not leave a second root behind, as a map's inserting operator[]
    // would.
    QCOMPARE(manager.Dir(QStringLiteral("/")).size(), 1);
}

void tst_FileShareManager::localToPublicOutsideAnyShareIsNull()
{
    FileShareManager manager;
    manager.AddDirToSharedFolders(QStringLiteral("/home/u/Music"));
    // /home/u/Music2/x starts with the characters of the share's path, so a match has to end at a
    // slash. The result must be null, not merely empty.
    QVERIFY(manager.TranslatePathFromLocalToPublic(QStringLiteral("/home/u/Music2/x")).isNull());
}

void tst_FileShareManager::laterShareWithSameNameReplacesEarlier()
{
    FileShareManager manager;
    // Both folders end in Music and so claim the same public root /Music/. The second call takes
    // it over, and x then resolves below /b.
    manager.AddDirToSharedFolders(QStringLiteral("/a/Music"));
    manager.AddDirToSharedFolders(QStringLiteral("/b/Music"));
    QCOMPARE(manager.TranslatePathFromPublicToLocal(QStringLiteral("/Music/x")), QStringLiteral("/b/Music/x"));
    QCOMPARE(manager.DirName(QStringLiteral("/")), QStringList{QStringLiteral("/Music/")});
    QString root = QStringLiteral("/Music/");
    // Removal goes by the public root with both slashes. The first call finds it; the second finds
    // nothing and returns false.
    QVERIFY(manager.RemoveDirFromSharedFolders(root));
    QVERIFY(!manager.RemoveDirFromSharedFolders(root));
    QVERIFY(manager.Dir(QStringLiteral("/")).isEmpty());
}

void tst_FileShareManager::textualShareTest_data()
{
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<bool>("shared");
    QTest::newRow("share folder itself") << "/home/u/Music" << true;
    QTest::newRow("share folder with slash") << "/home/u/Music/" << true;
    QTest::newRow("sibling with longer name") << "/home/u/Music2/x" << false;
    // The text begins with the share's path, yet it leads to /home/u/secret.txt. Unlike
    // translation, this test has to take dot-dot into account.
    QTest::newRow("climbing out") << "/home/u/Music/../secret.txt" << false;
}

void tst_FileShareManager::textualShareTest()
{
    QFETCH(QString, localPath);
    QFETCH(bool, shared);
    FileShareManager manager;
    manager.AddDirToSharedFolders(QStringLiteral("/home/u/Music"));
    QCOMPARE(manager.IsLocalPathShared(localPath), shared);
}

void tst_FileShareManager::refusesHostilePaths_data()
{
    QTest::addColumn<QString>("publicPath");
    QTest::newRow("dot-dot alone") << "..";
    QTest::newRow("climb out of the share") << "/Share/../secret.txt";
    // This path and the next would both reach the existing b.txt in the file system. They are
    // refused for their form alone.
    QTest::newRow("dot element") << "/Share/./b.txt";
    QTest::newRow("empty element") << "/Share//b.txt";
    // The literal holds one backslash. A manager that took it for a separator would find
    // sub/inner.txt, which exists.
    QTest::newRow("backslash") << "/Share/sub\\inner.txt";
    // A QString can carry a NUL in its middle, but a system call stops there and would open b.txt.
    QTest::newRow("NUL") << QStringLiteral("/Share/b.txt") + QChar(0) + QStringLiteral("x");
    QTest::newRow("link to a file outside") << "/Share/outlink.txt";
    QTest::newRow("link to a folder outside") << "/Share/outdir/o.txt";
    // sublink leads to sub; one step up is the share, the next is its parent, where secret.txt
    // lies.
    QTest::newRow("link inside then dot-dot") << "/Share/sublink/../../secret.txt";
    QTest::newRow("broken link") << "/Share/broken";
    QTest::newRow("FIFO") << "/Share/fifo";
    QTest::newRow("unpublished root") << "/Other/b.txt";
    QTest::newRow("root without slash") << "/Share";
    QTest::newRow("relative") << "Share/b.txt";
    QTest::newRow("missing file") << "/Share/none.txt";
}

void tst_FileShareManager::refusesHostilePaths()
{
    QFETCH(QString, publicPath);
    QCOMPARE(iManager.Read(publicPath, 0, 100), QByteArray());
    // The caller owns the returned file, so the scoped pointer deletes it if a path is served
    // after all. A refusal is a null pointer.
    QScopedPointer<QFile> file(iManager.GetOpenedSharedFileHandler(publicPath));
    QVERIFY(file.isNull());
    QVERIFY(iManager.FileInfo(publicPath).filePath().isEmpty());
    QVERIFY(iManager.Dir(publicPath).isEmpty());
}

void tst_FileShareManager::servesLinksThatStayInside_data()
{
    QTest::addColumn<QString>("publicPath");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("plain file") << "/Share/b.txt" << QByteArray("0123456789");
    QTest::newRow("link to a file inside") << "/Share/inlink.txt" << QByteArray("0123456789");
    QTest::newRow("through a folder link inside") << "/Share/sublink/inner.txt" << QByteArray("inner");
}

void tst_FileShareManager::servesLinksThatStayInside()
{
    QFETCH(QString, publicPath);
    QFETCH(QByteArray, content);
    QVERIFY(iManager.IsPathShared(publicPath));
    QCOMPARE(iManager.Read(publicPath, 0, 1000), content);
    QScopedPointer<QFile> file(iManager.GetOpenedSharedFileHandler(publicPath));
    QVERIFY(!file.isNull());
    QCOMPARE(file->readAll(), content);
    const QFileInfo info = iManager.FileInfo(publicPath);
    // The size is that of the link's target, such as 10 bytes for inlink.txt.
    QCOMPARE(info.size(), qint64(content.size()));
    // The name stays the one that was asked for: inlink.txt, although the bytes come from b.txt.
    QCOMPARE(info.fileName(), publicPath.section(QLatin1Char('/'), -1));
}

void tst_FileShareManager::listsRootInKeyOrderWithoutDiskLookup()
{
    FileShareManager manager;
    const QString base = iTmp.path() + QStringLiteral("/roots/");
    QVERIFY(QDir().mkpath(base + QStringLiteral("zeta")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("Alpha")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("beta")));
    manager.AddDirToSharedFolders(base + QStringLiteral("zeta"));
    manager.AddDirToSharedFolders(base + QStringLiteral("Alpha"));
    manager.AddDirToSharedFolders(base + QStringLiteral("beta"));
    // The folder goes after it was shared, so the root listing has to come from the stored shares
    // and not from what is on disk.
    QVERIFY(QDir(base + QStringLiteral("beta")).removeRecursively());
    QStringList names;
    const QList<QFileInfo> roots = manager.Dir(QStringLiteral("/"));
    // fileName() is empty for a path that ends in a slash, so these entries must carry their paths
    // without one.
    for (const QFileInfo& root : roots)
        names << root.fileName();
    QCOMPARE(names, (QStringList{"Alpha", "beta", "zeta"}));
    // The deleted share is still listed, as an entry that is no folder.
    QVERIFY(!roots.at(1).isDir());
    QCOMPARE(roots.at(1).size(), qint64(0));
}

void tst_FileShareManager::listsFolderDirsFirstWithoutHiddenOrSpecialEntries()
{
    QStringList names;
    const QList<QFileInfo> entries = iManager.Dir(QStringLiteral("/Share/"));
    for (const QFileInfo& entry : entries)
        names << entry.fileName();
    // Links leaving the share, the broken link, the FIFO and .hidden are absent.
    QCOMPARE(names, (QStringList{"sub", "sublink", "A.txt", "b.txt", "inlink.txt"}));
    // DirName gives bare names inside a share, without a trailing slash even for the folder
    // deeper.
    QCOMPARE(iManager.DirName(QStringLiteral("/Share/sub/")), (QStringList{"deeper", "inner.txt"}));
}

void tst_FileShareManager::dirNameSortsIgnoringCase()
{
    // Unlike Dir, DirName does not put folders first: sub and sublink follow the files by name.
    QCOMPARE(iManager.DirName(QStringLiteral("/Share/")),
             (QStringList{"A.txt", "b.txt", "inlink.txt", "sub", "sublink"}));
    QCOMPARE(iManager.DirName(QStringLiteral("/")), QStringList{QStringLiteral("/Share/")});
}

void tst_FileShareManager::listingOfARefusedPathIsEmpty_data()
{
    QTest::addColumn<QString>("publicPath");
    QTest::newRow("file, not folder") << "/Share/b.txt";
    QTest::newRow("folder link outside") << "/Share/outdir/";
    // sub/.. is the share and one more step up is its parent, so this would list the folder that
    // holds secret.txt.
    QTest::newRow("climb out") << "/Share/sub/../../";
}

void tst_FileShareManager::listingOfARefusedPathIsEmpty()
{
    QFETCH(QString, publicPath);
    QVERIFY(iManager.Dir(publicPath).isEmpty());
    QVERIFY(iManager.DirName(publicPath).isEmpty());
}

void tst_FileShareManager::readsWithinTheFile_data()
{
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");
    // The ULL suffix gives the literal the column's type, which QtTest requires to match exactly.
    // With b.txt holding 0123456789, three bytes from offset 2 are 234.
    QTest::newRow("middle") << 2ULL << 3 << QByteArray("234");
    QTest::newRow("more than is left") << 7ULL << 100 << QByteArray("789");
    QTest::newRow("huge size allocates only the rest") << 8ULL << INT_MAX << QByteArray("89");
    QTest::newRow("offset at the end") << 10ULL << 5 << QByteArray();
    // In unsigned arithmetic 10 - 11 wraps round to a huge number, so the offset has to be
    // compared with the size before the rest is worked out.
    QTest::newRow("offset past the end") << 11ULL << 5 << QByteArray();
    QTest::newRow("negative size") << 0ULL << -1 << QByteArray();
    QTest::newRow("zero size") << 0ULL << 0 << QByteArray();
}

void tst_FileShareManager::readsWithinTheFile()
{
    QFETCH(qulonglong, offset);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QCOMPARE(iManager.Read(QStringLiteral("/Share/b.txt"), offset, size), expected);
}

void tst_FileShareManager::checksumMatchesReadBytes()
{
    // Offset 1 and size 4 select the bytes 1234. The view built from the literal leaves out its
    // closing NUL.
    QCOMPARE(iManager.ChecksumCRC(QStringLiteral("/Share/b.txt"), 1, 4), qChecksum(QByteArrayView("1234")));
}

// The test class is declared in a source file, so the moc output has to be included below for its
// slots to be found.
QTEST_GUILESS_MAIN(tst_FileShareManager)
#include "tst_filesharemanager.moc"
