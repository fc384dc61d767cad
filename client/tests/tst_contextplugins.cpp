/*
 * Loads the film and web search plugins from their built libraries and checks the two steps a file
 * name passes through: filteredString turns it into search text, and executeAction turns that text
 * into an https address. Opened addresses end up in a shared catcher that is emptied before each
 * data row, so a test can count exactly what it caused. The plugins are loaded once, before the
 * other tests, and stay in use for the whole run. The last test calls SearchUrl directly to show
 * which addresses it refuses to open.
 */
#include <QtTest>

#include <QPluginLoader>

#include "corvantelixcontextplugin.h"
#include "searchurl.h"
#include "testsupport/urlcatcher.h"

namespace {

// Gives null when the library can't be loaded or its root object is of another type. The loader is
// local, but its destructor doesn't unload the library, so the returned instance stays valid.
CorvantelixContextPlugin* loadPlugin(const QString& aPath)
{
    QPluginLoader loader(aPath);
    return qobject_cast<CorvantelixContextPlugin*>(loader.instance());
}

} // namespace

class TestContextPlugins : public QObject
{
    Q_OBJECT

private:
    CorvantelixContextPlugin* iFilm = nullptr;
    CorvantelixContextPlugin* iWeb = nullptr;
    UrlCatcher iCatcher;

    // Any name but "Imdb" gives the web plugin, so a misspelt name in a data row would run against
    // that one.
    CorvantelixContextPlugin* pluginNamed(const QString& aName)
    {
        return aName == QLatin1String("Imdb") ? iFilm : iWeb;
    }

private slots:
    // A failure here makes QtTest skip the remaining tests, which is why they use both pointers
    // without checking them. Comparing the service names also shows that the two paths weren't
    // swapped.
    void initTestCase()
    {
        iFilm = loadPlugin(QStringLiteral(FILMFINDER_PATH));
        iWeb = loadPlugin(QStringLiteral(WEBFINDER_PATH));
        QVERIFY(iFilm);
        QVERIFY(iWeb);
        QCOMPARE(iFilm->serviceName(), QStringLiteral("Imdb"));
        QCOMPARE(iWeb->serviceName(), QStringLiteral("Google"));
    }

    void init() { iCatcher.iUrls.clear(); }

    void filmTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("release") << "Some.Film.1999.DVDRip.XviD-GROUP.avi" << "Some Film";
        QTest::newRow("brackets") << "Some_Movie_(2004)_[XviD].avi" << "Some Movie";
        QTest::newRow("tag before year") << "X.Y.Z.DVD.2010.avi" << "X Y Z";
        QTest::newRow("r5") << "My.Film.R5.LINE.avi" << "My Film";
        QTest::newRow("plain words") << "holiday photos" << "holiday photos";
        QTest::newRow("one word") << "documents" << "documents";
        // The tag is found inside a word too: the name is cut where "rip" begins, leaving only
        // "T".
        QTest::newRow("rip inside a word") << "Tripwire.avi" << "T";
        QTest::newRow("high definition") << "The.Matrix.1999.1080p.BluRay.x264.mkv" << "The Matrix";
        QTest::newRow("divx") << "another_film_divx_cd1.avi" << "another film";
        QTest::newRow("padding trimmed") << "  Quiet Days  " << "Quiet Days";
    }
    void filmTitle()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(iFilm->filteredString(name), title);
    }

    // A name with nothing to search for must give a null string, which is stricter than an empty
    // one: isNull() is false for "".
    void filmTitleOfNothingIsNull_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("separators only") << "._-_.";
        QTest::newRow("spaces") << "   ";
    }
    void filmTitleOfNothingIsNull()
    {
        QFETCH(QString, name);
        QVERIFY(iFilm->filteredString(name).isNull());
    }

    void webTextIsTheName()
    {
        const QString name = QStringLiteral("Some.Film.1999.DVDRip.XviD-GROUP.avi");
        QCOMPARE(iWeb->filteredString(name), name);
        QVERIFY(iWeb->filteredString(QString()).isEmpty());
    }

    void longNameIsReadUpToAFileNamesLength_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // 300 letters, so that the limit of 255 is what decides the result.
        const QString letters = QString(300, QLatin1Char('x'));
        QTest::newRow("web") << "Google" << letters << letters.left(255);
        // 254 letters and the emoji's two UTF-16 units make 256. A plain cut at 255 would keep
        // half of the pair, so the expected text stops at 254.
        QTest::newRow("web, the cut inside a surrogate pair")
            << "Google" << QString(254, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x8E\xAC") << letters.left(254);
        // The year and the tag past the 255th character are not seen.
        QTest::newRow("film") << "Imdb" << "Some.Film." + letters + ".1999.DVDRip.avi"
                              << "Some Film " + letters.left(245);
    }
    void longNameIsReadUpToAFileNamesLength()
    {
        QFETCH(QString, plugin);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(pluginNamed(plugin)->filteredString(name), text);
    }

    void hostileNameFiltersInBoundedTime()
    {
        // The film patterns backtrack over what they are given: on a name of
        // 64,000 characters they took seconds.
        const QString name = QStringLiteral("dv").repeated(32000);
        QElapsedTimer timer;
        timer.start();
        // Both calls see the same first 255 characters, so their results must agree, whatever the
        // pattern makes of them.
        QCOMPARE(iFilm->filteredString(name), iFilm->filteredString(name.left(255)));
        QCOMPARE(iWeb->filteredString(name), name.left(255));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
    }

    void openedAddress_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("film") << "Imdb" << "Some Film" << QByteArray("https://www.imdb.com/find?q=Some+Film");
        QTest::newRow("web") << "Google" << "holiday photos 2010"
                             << QByteArray("https://www.google.com/search?q=holiday+photos+2010");
        // Each delimiter must arrive percent-encoded. A bare & would start a second parameter, and
        // a bare # would start a fragment.
        QTest::newRow("web delimiters")
            << "Google" << "a&b=c#d+e%f" << QByteArray("https://www.google.com/search?q=a%26b%3Dc%23d%2Be%25f");
        QTest::newRow("film delimiters")
            << "Imdb" << "Tom & Jerry=1" << QByteArray("https://www.imdb.com/find?q=Tom+%26+Jerry%3D1");
        // Carriage return, line feed and tab are removed, not encoded or turned into spaces, so
        // the two words run together.
        QTest::newRow("line break dropped")
            << "Google" << "two\r\nlines\t!" << QByteArray("https://www.google.com/search?q=twolines%21");
        QTest::newRow("not ascii") << "Google" << QString::fromUtf8("Amélie")
                                   << QByteArray("https://www.google.com/search?q=Am%C3%A9lie");
        QTest::newRow("slashes stay in the query")
            << "Imdb" << "../x/@evil.example" << QByteArray("https://www.imdb.com/find?q=..%2Fx%2F%40evil.example");
        // The address has its own limit of 200 characters, lower than the 255 that filteredString
        // reads.
        QTest::newRow("cut at 200") << "Google" << QString(250, QLatin1Char('a'))
                                    << "https://www.google.com/search?q=" + QByteArray(200, 'a');
        // The cut falls inside the emoji's surrogate pair: none of it stays.
        QTest::newRow("emoji at the cut")
            << "Imdb" << QString(199, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x8E\xAC")
            << "https://www.imdb.com/find?q=" + QByteArray(199, 'a');
    }
    void openedAddress()
    {
        QFETCH(QString, plugin);
        QFETCH(QString, text);
        QFETCH(QByteArray, url);
        QVERIFY(pluginNamed(plugin)->executeAction(text));
        QCOMPARE(iCatcher.iUrls.size(), 1);
        // The encoded bytes are compared, so the exact escaping counts, such as + for a space.
        QCOMPARE(iCatcher.iUrls.first().toEncoded(), url);
        // The text is one value: no parameter was added and nothing became a fragment.
        QVERIFY(!iCatcher.iUrls.first().hasFragment());
        QCOMPARE(QUrlQuery(iCatcher.iUrls.first()).queryItems().size(), 1);
    }

    void refusedAddress_data()
    {
        QTest::addColumn<QUrl>("url");
        // The host is the permitted one here, so the scheme alone must cause the refusal.
        QTest::newRow("plain http") << QUrl("http://www.google.com/search?q=x");
        // Starts with the permitted host name but belongs to another domain; the host must match
        // as a whole.
        QTest::newRow("other host") << QUrl("https://www.google.com.evil.example/search?q=x");
        QTest::newRow("other scheme") << QUrl("file:///etc/passwd");
        QTest::newRow("invalid") << QUrl();
    }
    void refusedAddress()
    {
        QFETCH(QUrl, url);
        QVERIFY(!SearchUrl::open(url, QStringLiteral("www.google.com")));
        QVERIFY(iCatcher.iUrls.isEmpty());
    }
};

QTEST_MAIN(TestContextPlugins)
#include "tst_contextplugins.moc"
