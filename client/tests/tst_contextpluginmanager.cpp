/*
 * Fills a temporary folder with copies of real plugins and with entries that must be passed over,
 * then builds a ContextPluginManager on it and checks what it took. The plugins are expected to be
 * there as soon as the constructor returns. The libraries are copied for the test, so each copy
 * can be given its own permissions.
 */
#include <QtTest>

#include "contextpluginmanager.h"
#include "corvantelixcontextplugin.h"
#include "testsupport/pluginfiles.h"

namespace {

// Sorted, so that the comparison with the expected list does not depend on the order in which the
// manager holds its plugins.
QStringList serviceNames(const ContextPluginManager& aManager)
{
    QStringList names;
    for (int i = 0; i < aManager.count(); ++i)
        names << aManager.plugin(i)->serviceName();
    names.sort();
    return names;
}

} // namespace

class TestContextPluginManager : public QObject
{
    Q_OBJECT

private slots:
    void loadsOnlyOurPlugins()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(PluginFiles::copy(QStringLiteral(FILMFINDER_PATH), dir.filePath("libfilmfinder.so")));
        QVERIFY(PluginFiles::copy(QStringLiteral(WEBFINDER_PATH), dir.filePath("libwebfinder.so")));
        QVERIFY(PluginFiles::copy(QStringLiteral(OTHERIIDPLUGIN_PATH), dir.filePath("libother.so")));
        QVERIFY(PluginFiles::copy(QStringLiteral(PLAINLIBRARY_PATH), dir.filePath("libplain.so")));
        // The same library is accepted under the name libfilmfinder.so, so what sets this copy
        // apart is its group write bit.
        QVERIFY(PluginFiles::copy(QStringLiteral(FILMFINDER_PATH), dir.filePath("libgroupwritable.so"),
                         PluginFiles::KOwnerWritable | QFile::WriteGroup));
        QVERIFY(PluginFiles::copy(QStringLiteral(WEBFINDER_PATH), dir.filePath("libotherwritable.so"),
                         PluginFiles::KOwnerWritable | QFile::WriteOther));
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a library\n");
        text.close();
        QVERIFY(QDir(dir.path()).mkdir("libfolder.so"));

        ContextPluginManager manager(dir.path(), nullptr);
        QCOMPARE(manager.count(), 2);
        QCOMPARE(serviceNames(manager), QStringList({"Google", "Imdb"}));
        QCOMPARE(manager.plugin(-1), nullptr);
        QCOMPARE(manager.plugin(manager.count()), nullptr);

        // The writable copies and the other interface were never loaded.
        QVERIFY(!QLibrary(dir.filePath("libgroupwritable.so")).isLoaded());
        QVERIFY(!QLibrary(dir.filePath("libotherwritable.so")).isLoaded());
        QVERIFY(!QLibrary(dir.filePath("libother.so")).isLoaded());

        // A second manager hands back the same objects: the libraries stayed loaded.
        ContextPluginManager again(dir.path(), nullptr);
        QCOMPARE(again.count(), 2);
        for (int i = 0; i < again.count(); ++i) {
            // The order may differ between the two managers, so the match is picked first. A
            // plugin that is not manager.plugin(0) has to be manager.plugin(1), and an object
            // unknown to the first manager fails the comparison.
            const int same = manager.plugin(0) == again.plugin(i) ? 0 : 1;
            QCOMPARE(again.plugin(i), manager.plugin(same));
        }
    }

    void emptyOrMissingFolderLoadsNothing()
    {
        QTemporaryDir dir;
        QCOMPARE(ContextPluginManager(dir.path(), nullptr).count(), 0);
        QCOMPARE(ContextPluginManager(dir.filePath("missing"), nullptr).count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestContextPluginManager)
#include "tst_contextpluginmanager.moc"
