/*
 * Checks a settings store against real INI files: what survives a restart, what an unreadable
 * value costs, which signals and warnings come, and who may read the file. Init gives a test a new
 * HOME; a fixture is written first, expected warnings are announced next, and the SettingsManager
 * comes last, because it loads the file while it is built. A restart is a second run of this
 * executable: RestartedDump starts it with a variable set, main takes the RunChild branch, and the
 * printed Dump is compared. FreshRead reads the file through Qt's own INI reader as a second
 * opinion.
 */
#include "log/standardpaths.h"
#include "protocol/buffer.h"
#include "settings/settingsfileformat.h"
#include "settings/settingsmanager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Any non-empty value turns a run of this executable into the restarted node. RestartedDump sets
// it in the child's environment only; set in the environment of the test run itself, it would make
// main print a dump instead of testing.
const char KChildVariable[] = "CORVANTELIX_SETTINGS_CHILD";
const QFileDevice::Permissions KOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes null, empty and odd texts distinct within a line of blank-separated fields. Percent
// encoding leaves no blank, line break or parenthesis, so a real text "(null)" becomes
// "%28null%29" and cannot be taken for the mark of a null string. An empty text gives nothing,
// which shows as two blanks in a row.
QString Field(QString const& aText)
{
    return aText.isNull() ? QStringLiteral("(null)")
                          : QString::fromLatin1(aText.toUtf8().toPercentEncoding());
}

// The lists as one text, the same in this process and in a restarted one.
QString Dump(SettingsManager const& aSettings)
{
    QStringList lines;
    // Ids are part of the line, so a record loaded in another order or numbered differently shows
    // as a difference. The id may go in by an arg() of its own, since its digits cannot form a new
    // place marker for the fields that follow.
    for (const Client& client : aSettings.Clients())
        lines << QStringLiteral("CLIENT %1 %2 %3")
                     .arg(client.Id())
                     .arg(Field(client.Username()), Field(client.Password()));
    for (const SiteInfo& site : aSettings.Sites())
        // In one pass, so that a "%3B" of an encoded field stays text.
        lines << QStringLiteral("SITE %1 %2 %3 %4 %5 %6")
                     .arg(QString::number(site.id()), Field(site.name()),
                          QString::number(site.port()), Field(site.address()),
                          Field(site.username()), Field(site.password()));
    // The path goes in last: its "%2F" would look like place marker 2 to a further arg().
    for (const Share& share : aSettings.Shares())
        lines << QStringLiteral("SHARE %1 %2").arg(share.id()).arg(Field(share.path()));
    return lines.join(QLatin1Char('\n'));
}

// A restarted node: loads settings.ini and prints what it found.
int RunChild(int aArgc, char** aArgv)
{
    QCoreApplication app(aArgc, aArgv);
    // The same name as main sets, and likewise before the store is built, so that whatever Qt
    // derives from the application name agrees in both processes.
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    SettingsManager settings;
    // The temporary stream flushes when the statement ends, so the text is out before the process
    // returns. Only the dump goes to standard output, which is the one channel RestartedDump
    // reads.
    QTextStream(stdout) << Dump(settings);
    return 0;
}

// INI text that spells every byte as an escape, so a fixture gives the exact
// bytes of a binary value.
QByteArray Escaped(QByteArray const& aBytes)
{
    // A hex escape in INI text runs on for as long as hex digits follow. Were a byte 0x34 written
    // as a plain "4" behind "\x00", the two would read as one escape; with "\x00\x34" the next
    // backslash ends the first. Bytes such as quotes, commas and semicolons lose their meaning to
    // the parser in the same way.
    QByteArray text;
    for (char byte : aBytes)
        text += "\\x" + QByteArray(1, byte).toHex();
    return text;
}

QFileDevice::Permissions OwnerGroupOther(QString const& aPath)
{
    // Qt also reports what the current user may do, in flags of their own. A file of mode 0600
    // gives ReadUser and WriteUser beside the two owner flags, and a comparison with
    // KOwnerOnlyFile would fail without this mask.
    return QFileInfo(aPath).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// The stored bytes of a site entry list: count, then one counted entry per site
// with name, port, address, user name and password.
const QByteArray KTwoSitesBlob =
    QByteArray::fromHex("00000002"
                        "00000022"                // entry of 34 bytes
                        "00000004 006e 0031"      // name "n1"
                        "000061a9"                // port 25001
                        "00000002 0061"           // address "a"
                        "00000002 0075"           // user name "u"
                        "00000006 0070 0077 0021" // password "pw!"
                        "00000014"                // entry of 20 bytes
                        "ffffffff"                // null name
                        "ffffffff"                // port -1
                        "00000000"                // empty address
                        "ffffffff ffffffff");     // null user name and password

// One account "ann" with the older form of "pw57", as an account value is streamed.
const QByteArray KAnnRecord = QByteArray::fromHex("0000007f 00000007 436c69656e7400"
                                                  "00000006 0061006e006e" // "ann"
                                                  "00000002 0015");       // form of "pw57"

// Every value the store reads, and the lists they give: what must be left
// whole next to a value that cannot be read.
const QByteArray KReadableValues = "[General]\n"
                                   "PORT=25010\n"
                                   "SHARED_FOLDERS=/srv/a, /srv/b\n"
                                   "CLIENTS=@Variant(" +
                                   Escaped(QByteArray::fromHex("00000009 00000001") + KAnnRecord) +
                                   ")\n"
                                   "SITES=@ByteArray(" +
                                   Escaped(KTwoSitesBlob) + ")\n";
// The dump a store must give for KReadableValues. Ids come from one counter that runs through
// accounts, sites and folders in that order: 1 for the account, 2 and 3 for the sites, 4 and 5 for
// the folders. A change in the order of loading therefore changes this text.
const QString KReadableDump = QStringLiteral("CLIENT 1 ann ") +
                              Field(Client::LegacyPasswordForm(QStringLiteral("pw57"))) +
                              QStringLiteral("\nSITE 2 n1 25001 a u pw%21"
                                             "\nSITE 3 (null) -1  (null) (null)"
                                             "\nSHARE 4 %2Fsrv%2Fa"
                                             "\nSHARE 5 %2Fsrv%2Fb");

// A list whose count claims a billion elements: Qt's reader would reserve
// room for all of them before it read the first.
const QByteArray KBillionList = QByteArray::fromHex("00000009 3b9aca00 0000000a 00000000");

// Lists inside lists, aLevels deep, around one string "x".
QByteArray NestedLists(int aLevels)
{
    // The prefix of 8 bytes is one list holding one element, so repeating it puts each list inside
    // the one before. Three levels are 24 bytes of prefixes and the 10 bytes of the string.
    return QByteArray::fromHex("00000009 00000001").repeated(aLevels) +
           QByteArray::fromHex("0000000a 00000002 0078");
}

// The value that NestedLists of the same depth must be read as: 0 levels give the plain text, 2
// give a list holding a list holding it. It is built from the inside out, while the bytes start
// with the outermost list.
QVariant NestedValue(int aLevels)
{
    QVariant value(QStringLiteral("x"));
    for (int i = 0; i < aLevels; ++i)
        value = QVariantList{value};
    return value;
}

QByteArray Contents(QString const& aPath)
{
    // Opened without text translation, so comparisons are byte for byte. A file that cannot be
    // opened gives the same empty array as an empty one.
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A value as one text, accounts by name and form, so that two readers'
// results can be compared.
QString Rendered(QVariant const& aValue)
{
    // Accounts are picked out by their meta type, as Client is a user type with no type id
    // constant to compare with. The id is left out of the text.
    if (aValue.metaType() == QMetaType::fromType<Client>()) {
        const Client client = aValue.value<Client>();
        return QStringLiteral("Client(%1 %2)")
            .arg(Field(client.Username()), Field(client.Password()));
    }
    // Elements go through the same function, so accounts inside a list, and lists inside lists,
    // are compared in full. The brackets keep the nesting visible: a list in a list of "x" gives
    // "[[QString x]]".
    if (aValue.typeId() == QMetaType::QVariantList) {
        QStringList elements;
        for (const QVariant& element : aValue.toList())
            elements << Rendered(element);
        return QStringLiteral("[%1]").arg(elements.join(QLatin1Char(' ')));
    }
    if (aValue.typeId() == QMetaType::QByteArray)
        return QStringLiteral("bytes ") + QString::fromLatin1(aValue.toByteArray().toHex());
    // A string list needs its own branch, since QVariant turns it into a string only when it has
    // exactly one element. The leading word keeps a list of one text, "texts a", apart from the
    // plain text "QString a".
    if (aValue.typeId() == QMetaType::QStringList) {
        QStringList elements;
        for (const QString& element : aValue.toStringList())
            elements << Field(element);
        return QStringLiteral("texts ") + elements.join(QLatin1Char(' '));
    }
    // The type name is part of the result, so a number read as text counts as a difference. An
    // invalid value has no type name and a null text, and comes out as " (null)".
    return QString::fromLatin1(aValue.typeName()) + QLatin1Char(' ') + Field(aValue.toString());
}

QStringList RenderedAll(QSettings& aSettings)
{
    // Lines follow the order of allKeys(), which is sorted by key for an INI file. The callers
    // rely on it when they compare two lists line by line.
    QStringList lines;
    for (const QString& key : aSettings.allKeys())
        lines << key + QLatin1Char('=') + Rendered(aSettings.value(key));
    return lines;
}
} // namespace

// Qt Test calls the private slots as tests, with the rows of the matching _data slot where there
// is one, and init before every row. Rows therefore share no settings file, and none may count on
// what an earlier one stored.
class TestSettingsManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void missingFileGivesDefaults();
    void listsSurviveRestart_data();
    void listsSurviveRestart();
    void separatorsAndBlanksSurviveRestart_data();
    void separatorsAndBlanksSurviveRestart();
    void storedKeysAndSiteLayout();
    void readsFixtureWrittenEarlier();
    void unusablePortFallsBack_data();
    void unusablePortFallsBack();
    void scalarChangesSignalOnlyOnChange();
    void corruptCountStopsAtTheData_data();
    void corruptCountStopsAtTheData();
    void unreadableValueLeavesTheRest_data();
    void unreadableValueLeavesTheRest();
    void earlierFilesReadTheSameBothWays_data();
    void earlierFilesReadTheSameBothWays();
    void textReadsAsQtReadsIt_data();
    void textReadsAsQtReadsIt();
    void operationsOnUnknownIds();
    void receiversRunBeforeTheFileIsWritten();
    void existingFileMadePrivate();

private:
    // Where the store is expected to keep its files under the HOME that init sets. Fixtures are
    // written there and results read from there, so these two functions must follow the store if
    // its location changes.
    QString DataDir() const { return iHome->path() + QStringLiteral("/.Corvantelix"); }
    QString SettingsFile() const { return DataDir() + QStringLiteral("/settings.ini"); }
    void WriteFixture(QByteArray const& aIni);
    // The file as a fresh settings object sees it; a copy under a new name
    // keeps this process's settings cache out of the way.
    std::unique_ptr<QSettings> FreshRead();
    QString RestartedDump();

    // Replacing the object removes the former directory with the settings file and all copies in
    // it.
    std::unique_ptr<QTemporaryDir> iHome;
    // Counted up before use and never reset, so the names run copy-1.ini, copy-2.ini and on
    // through the whole run. QFile::copy does not overwrite, so a repeated name in one directory
    // would leave an old copy to be read.
    int iCopies = 0;
};

// HOME must be set before a test builds its SettingsManager, which loads at once. The variable is
// changed for this process; RestartedDump passes the same path on to the child.
void TestSettingsManager::init()
{
    iHome = std::make_unique<QTemporaryDir>();
    QVERIFY(iHome->isValid());
    qputenv("HOME", iHome->path().toLocal8Bit());
}

void TestSettingsManager::WriteFixture(QByteArray const& aIni)
{
    // When the directory is already there, mkdir just returns false and the file is still written.
    // One level is enough, since the temporary home exists.
    QDir().mkdir(DataDir());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed, when the function returns; a store built after the call
    // sees the whole text.
    file.write(aIni);
}

std::unique_ptr<QSettings> TestSettingsManager::FreshRead()
{
    // If there is no settings file yet, the copy fails and the QSettings below is simply empty.
    // receiversRunBeforeTheFileIsWritten depends on that when its receiver looks before the first
    // write.
    const QString copy = iHome->path() + QStringLiteral("/copy-%1.ini").arg(++iCopies);
    QFile::copy(SettingsFile(), copy);
    return std::make_unique<QSettings>(copy, QSettings::IniFormat);
}

// Gives what another process loads from the current file, free of anything this process still
// holds in memory. The store under test should have written its changes by then, which most
// callers ensure by letting it go out of scope first.
QString TestSettingsManager::RestartedDump()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(KChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), iHome->path());
    process.setProcessEnvironment(env);
    // The empty argument list keeps the options of the test run, such as a chosen test name, away
    // from the child.
    process.start(QCoreApplication::applicationFilePath(), QStringList());
    // False means a timeout after 30 s or a child that did not start. Killing it and waiting again
    // ends the process before the QProcess object goes; whatever it had printed is still returned,
    // and the caller's comparison decides.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestSettingsManager::missingFileGivesDefaults()
{
    {
        SettingsManager settings;
        // The default port is handed in by the caller and has to be set before ReadPort, which
        // falls back on it. The inner block ends the store, since the file is examined only after
        // that.
        settings.SetDefaultPort(25000);
        QVERIFY(settings.Clients().isEmpty());
        QVERIFY(settings.Sites().isEmpty());
        QVERIFY(settings.Shares().isEmpty());
        QCOMPARE(settings.ReadPort(), 25000);
        QCOMPARE(settings.ReadDefaultDownloadPath(), QStringLiteral("./downloads/"));
        QCOMPARE(settings.ReadMaxTotalUploadSpeed(), 0u);
    }
    // The defaults read were written back when the store went.
    const auto fresh = FreshRead();
    QCOMPARE(fresh->value(QStringLiteral("PORT")).toInt(), 25000);
    QCOMPARE(fresh->value(QStringLiteral("DEFAULT_DOWNLOAD_PATH")).toString(),
             QStringLiteral("./downloads/"));
    QCOMPARE(fresh->value(QStringLiteral("MAX_TOTAL_UPLOAD_SPEED")).toUInt(), 0u);
    QCOMPARE(OwnerGroupOther(SettingsFile()), KOwnerOnlyFile);
    // A directory needs the execute right to be entered, so its mode is 0700 where the file has
    // 0600.
    QCOMPARE(OwnerGroupOther(DataDir()), KOwnerOnlyFile | QFileDevice::ExeOwner);
}

void TestSettingsManager::listsSurviveRestart_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("removeAll");

    // One record of each kind is added and removed again, so the lists are stored empty rather
    // than never stored.
    QTest::newRow("emptied lists") << 1 << true;
    // A list of one element is stored differently from a longer one.
    QTest::newRow("one of each") << 1 << false;
    // Three of each reach the sample records with null and with empty fields, which the rows with
    // one record do not use.
    QTest::newRow("three of each") << 3 << false;
}

void TestSettingsManager::listsSurviveRestart()
{
    QFETCH(int, count);
    QFETCH(bool, removeAll);

    // The samples cover what a round trip could lose: text outside ASCII, separators, null against
    // empty fields, port -1 and port 0. The last site carries id 7, which must not survive, as an
    // added record gets a fresh id.
    const QList<SiteInfo> sites = {
        SiteInfo(QString::fromUtf8("B\xc3\xbcro, oben"), QStringLiteral("10.0.0.1"),
                 QStringLiteral("ann"), QStringLiteral("pa$$, word"), 25001, -1),
        SiteInfo(QString(), QStringLiteral("host"), QString(), QString(), -1, -1),
        SiteInfo(QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), 0,
                 7)};
    const QStringList paths = {QStringLiteral("/srv/music, old"), QStringLiteral("/srv/\"films\""),
                               QString::fromUtf8("/home/j\xc3\xbcrgen")};
    const QStringList users = {QStringLiteral("bob"), QString::fromUtf8("j\xc3\xbcrgen"),
                               QStringLiteral("a, b")};

    QString before;
    {
        SettingsManager settings;
        // All accounts are added first, then the sites, then the folders, the order in which a
        // restart numbers them. With three of each the ids are 1 to 3, 4 to 6 and 7 to 9 on both
        // sides; adding them in turns would give equal lists with different ids.
        for (int i = 0; i < count; ++i)
            settings.AddClient(Client(users.at(i), QStringLiteral("secret"), -1));
        for (int i = 0; i < count; ++i)
            settings.AddSite(sites.at(i));
        for (int i = 0; i < count; ++i)
            settings.AddShare(Share(paths.at(i)));
        // The fixed ids 1, 2 and 3 belong to the account, the site and the folder only when one of
        // each was added. A row that removes with a count of 3 would find accounts under all three
        // numbers.
        if (removeAll) {
            settings.RemoveClient(1);
            settings.RemoveSite(2);
            settings.RemoveShare(3);
        }
        // Taken while the store lives; the child is started only after the block has ended it.
        before = Dump(settings);
    }
    QCOMPARE(RestartedDump(), before);
}

void TestSettingsManager::separatorsAndBlanksSurviveRestart_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("texts");

    // An unquoted ";" starts a comment in INI text, and blanks around an
    // unquoted value or list element are dropped when it is read.
    const QStringList semicolon{QStringLiteral("music;old")};
    // Cut at the semicolon, "music;old" would come back as "music".
    QTest::newRow("folder with a semicolon") << "share" << semicolon;
    // The site list is one byte array: a 0x3b byte in it would cost every site.
    QTest::newRow("site name with a semicolon") << "site name" << semicolon;
    QTest::newRow("site password with a semicolon") << "site password" << semicolon;
    QTest::newRow("download folder with a semicolon") << "download folder" << semicolon;
    QTest::newRow("folder with a leading blank") << "share" << QStringList{" /srv/x"};
    QTest::newRow("folder with a trailing blank") << "share" << QStringList{"/srv/x "};
    // Three folders put the blank in front, behind and on both sides of a list element. A list of
    // several is split at commas, so its elements meet another trimming than the single values
    // above.
    QTest::newRow("folders with blanks at either end")
        << "share" << QStringList{" a", "b ", " c "};
    QTest::newRow("download folder with blanks at either end")
        << "download folder" << QStringList{" /data/in "};
}

// The field column picks where the texts go, and a name not tested for falls to the download
// folder. A row for a new field needs a branch of its own here.
void TestSettingsManager::separatorsAndBlanksSurviveRestart()
{
    QFETCH(QString, field);
    QFETCH(QStringList, texts);

    QString before;
    {
        SettingsManager settings;
        for (const QString& text : std::as_const(texts)) {
            if (field == QLatin1String("share"))
                settings.AddShare(Share(text));
            else if (field == QLatin1String("site name"))
                settings.AddSite(SiteInfo(text, QStringLiteral("10.0.0.1"), QStringLiteral("u"),
                                          QStringLiteral("pw"), 25001, -1));
            else if (field == QLatin1String("site password"))
                settings.AddSite(SiteInfo(QStringLiteral("n"), QStringLiteral("10.0.0.1"),
                                          QStringLiteral("u"), text, 25001, -1));
            else
                settings.WriteDefaultDownloadPath(text);
        }
        // A second site behind it: a list that cannot be read loses both.
        if (field.startsWith(QLatin1String("site")))
            settings.AddSite(SiteInfo(QStringLiteral("other"), QStringLiteral("10.0.0.2"),
                                      QStringLiteral("v"), QStringLiteral("pw2"), 25002, -1));
        before = Dump(settings);
    }
    QCOMPARE(RestartedDump(), before);
    // Dump does not contain the download folder, so for these rows both dumps are empty and the
    // comparison above shows nothing. The value is read from the file instead.
    if (field == QLatin1String("download folder")) {
        QSettings::SettingsMap values;
        // Read is expected to return 0 for a file in which nothing had to be left out.
        QCOMPARE(SettingsFileFormat::Read(Contents(SettingsFile()), values), 0);
        QCOMPARE(values.value(QStringLiteral("DEFAULT_DOWNLOAD_PATH")).toString(), texts.first());
    }
}

// Pins the stored form itself, which round trips cannot do: a changed writer and a reader changed
// to match would still agree with each other while files already on disk became unreadable.
void TestSettingsManager::storedKeysAndSiteLayout()
{
    {
        SettingsManager settings;
        settings.AddClient(Client(QStringLiteral("bob"), QStringLiteral("secret"), -1));
        settings.AddSite(SiteInfo(QStringLiteral("n1"), QStringLiteral("a"), QStringLiteral("u"),
                                  QStringLiteral("pw!"), 25001, -1));
        // Never set and empty are stored apart: FF FF FF FF against 00 00 00 00.
        settings.AddSite(SiteInfo(QString(), QStringLiteral(""), QString(), QString(), -1, -1));
        settings.AddShare(Share(QStringLiteral("/srv")));
        settings.SavePort(25010);
    }
    const auto fresh = FreshRead();
    // Four keys and no more: a default is stored once it has been read, and this test reads
    // neither the download folder nor the upload speed.
    QCOMPARE(fresh->childKeys(),
             QStringList({QStringLiteral("CLIENTS"), QStringLiteral("PORT"),
                          QStringLiteral("SHARED_FOLDERS"), QStringLiteral("SITES")}));
    // Compared as spaced hex so that a failure prints bytes that can be read.
    QCOMPARE(fresh->value(QStringLiteral("SITES")).toByteArray().toHex(' '),
             KTwoSitesBlob.toHex(' '));
    QCOMPARE(fresh->value(QStringLiteral("PORT")).toInt(), 25010);
    QCOMPARE(fresh->value(QStringLiteral("SHARED_FOLDERS")).toStringList(),
             QStringList(QStringLiteral("/srv")));

    // An account is a user value named "Client": user name, then the form.
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The raw INI text is searched here. A letter that is also a hex digit must be escaped when it
    // follows a numeric escape, or it would be read as part of it: hence "\x62" for both letters b
    // of "bob", while o stands as it is. The three zeros at the end already belong to the length
    // of the next field.
    QVERIFY2(text.contains("\\0\\0\\0\\x7f\\0\\0\\0\\aClient\\0"
                           "\\0\\0\\0\\x6\\0\\x62\\0o\\0\\x62\\0\\0\\0"),
             text.constData());
    // A list of one account is stored as one list value.
    const Client stored = fresh->value(QStringLiteral("CLIENTS")).toList().value(0).value<Client>();
    QCOMPARE(stored.Username(), QStringLiteral("bob"));
    // What is stored is a derived form marked by its prefix, not the password as it was given.
    QVERIFY(stored.Password().startsWith(QStringLiteral("pbkdf2-sha256$")));
}

void TestSettingsManager::readsFixtureWrittenEarlier()
{
    // Two accounts with the older password form (as QDataStream 4.x wrote user
    // values), then three elements that are no readable account.
    const QByteArray legacyBob = QByteArray::fromHex(
        "0000007f 00000007 436c69656e7400" // user type "Client"
        "00000006 0062006f0062"            // "bob"
        "00000028 00e500e900fa001b00a3001e00cd001a00e8004f"
        "         007500ca00aa0047004f003a0066003f000500f4"); // form of "secret"
    // A type name that no one registered, so Qt cannot build a value from it. The record after it
    // has the right name but stops in the middle of a length.
    const QByteArray unknownType = QByteArray::fromHex("0000007f 00000008 4e6f7468696e6700");
    const QByteArray truncated = QByteArray::fromHex("0000007f 00000007 436c69656e7400 000000");
    WriteFixture("[General]\n"
                 "PORT=25010\n"
                 "DEFAULT_DOWNLOAD_PATH=/data/in\n"
                 "SHARED_FOLDERS=/srv/a, /srv/b\n"
                 "CLIENTS=@Variant(" +
                 Escaped(legacyBob) + "), @Variant(" + Escaped(unknownType) +
                 "), just text, @Variant(" + Escaped(truncated) + "), @Variant(" +
                 Escaped(KAnnRecord) +
                 ")\n"
                 "SITES=@ByteArray(" +
                 Escaped(KTwoSitesBlob) + ")\n");

    // The unknown type and the short record are left out of the file; the
    // text element stays, as Qt reads it, but is no account.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "left out element 1 of key \"CLIENTS\".*Nothing")));
    // An announced message that never comes fails the test, so these calls also prove that the
    // warnings are given. They must stand before the store is built, because loading gives the
    // warnings.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "left out element 3 of key \"CLIENTS\".*ends early")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rewrote")));
    // This element is counted in what is left. The file holds elements 0 to 4; without 1 and 3
    // there remain bob, the text and ann, so the text, once element 2, is now element 1.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("skipped malformed account element 1")));
    SettingsManager settings;

    QCOMPARE(settings.ReadPort(), 25010);
    QCOMPARE(settings.ReadDefaultDownloadPath(), QStringLiteral("/data/in"));
    // Skipped elements use up no id: ann follows bob as 2 although she was the fifth element.
    QCOMPARE(Dump(settings), QStringLiteral("CLIENT 1 bob ") +
                                 Field(Client::LegacyPasswordForm(QStringLiteral("secret"))) +
                                 QStringLiteral("\nCLIENT 2 ann ") +
                                 Field(Client::LegacyPasswordForm(QStringLiteral("pw57"))) +
                                 QStringLiteral("\nSITE 3 n1 25001 a u pw%21"
                                                "\nSITE 4 (null) -1  (null) (null)"
                                                "\nSHARE 5 %2Fsrv%2Fa"
                                                "\nSHARE 6 %2Fsrv%2Fb"));
    // The older form must still admit its password, or existing accounts would be locked out after
    // loading.
    QVERIFY(settings.Clients().at(0).IsPasswordEqual(QStringLiteral("secret")));
    QVERIFY(settings.Clients().at(1).IsPasswordEqual(QStringLiteral("pw57")));

    // Ids come from one counter: the next addition takes the next value.
    settings.AddShare(Share(QStringLiteral("/srv/c")));
    QCOMPARE(settings.Shares().last().id(), 7);
}

void TestSettingsManager::unusablePortFallsBack_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("port");
    // A missing port is normal and falls back quietly; a port that is present but unusable also
    // falls back, with a warning.
    QTest::addColumn<bool>("warns");

    QTest::newRow("valid") << QByteArray("PORT=25010") << 25010 << false;
    QTest::newRow("highest") << QByteArray("PORT=65535") << 65535 << false;
    QTest::newRow("missing") << QByteArray() << 25000 << false;
    QTest::newRow("not a number") << QByteArray("PORT=abc") << 25000 << true;
    QTest::newRow("empty") << QByteArray("PORT=") << 25000 << true;
    QTest::newRow("zero") << QByteArray("PORT=0") << 25000 << true;
    QTest::newRow("negative") << QByteArray("PORT=-5") << 25000 << true;
    // One above 65535, the highest port, so this row and "highest" hold the upper limit from both
    // sides. Zero holds the lower one.
    QTest::newRow("too large") << QByteArray("PORT=65536") << 25000 << true;
}

void TestSettingsManager::unusablePortFallsBack()
{
    QFETCH(QByteArray, line);
    QFETCH(int, port);
    QFETCH(bool, warns);

    // For the missing row the line is empty and the section has no key at all.
    WriteFixture("[General]\n" + line + "\n");
    if (warns)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("ReadPort: refused stored port")));
    SettingsManager settings;
    settings.SetDefaultPort(25000);
    QCOMPARE(settings.ReadPort(), port);
}

void TestSettingsManager::scalarChangesSignalOnlyOnChange()
{
    SettingsManager settings;
    settings.SetDefaultPort(25000);
    QSignalSpy port(&settings, &SettingsManager::PortChanged);
    QSignalSpy path(&settings, &SettingsManager::DefaultDownloadPathChanged);

    // Nothing is stored yet, so the current values are the defaults. Saving 25000 or the default
    // folder changes nothing and must send no signal.
    settings.SavePort(25000);
    settings.WriteDefaultDownloadPath(QStringLiteral("./downloads/"));
    QCOMPARE(port.count(), 0);
    QCOMPARE(path.count(), 0);

    settings.SavePort(25001);
    // Differs from the current folder in one capital letter: paths are compared with regard to
    // case.
    settings.WriteDefaultDownloadPath(QStringLiteral("./Downloads/"));
    QCOMPARE(port.count(), 1);
    QCOMPARE(path.count(), 1);
    QCOMPARE(settings.ReadPort(), 25001);
    QCOMPARE(settings.ReadDefaultDownloadPath(), QStringLiteral("./Downloads/"));
}

void TestSettingsManager::corruptCountStopsAtTheData_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QStringList>("warnings");

    // Only the first four bytes, the count, are replaced; the two entries behind it stay whole.
    // The count now claims 2147483647 sites here and -1 in the second copy.
    QByteArray huge = KTwoSitesBlob;
    huge.replace(0, 4, QByteArray::fromHex("7fffffff"));
    QByteArray negative = KTwoSitesBlob;
    negative.replace(0, 4, QByteArray::fromHex("ffffffff"));
    // No account comes before them in these files, so the sites begin with id 1.
    const QString twoSites = QStringLiteral("SITE 1 n1 25001 a u pw%21\nSITE 2 (null) -1  (null) (null)");
    const QStringList siteListEnds{QStringLiteral("site list ends")};
    auto sites = [](QByteArray const& aBlob) { return "SITES=@ByteArray(" + Escaped(aBlob) + ")"; };

    // Entries are read until the data ends, so both sites are kept and one warning is given.
    QTest::newRow("site count beyond the entries") << sites(huge) << twoSites << siteListEnds;
    // A negative count gives no sites and no warning, although two good entries follow it.
    QTest::newRow("negative site count") << sites(negative) << QString() << QStringList();
    // The count claims 0x1000, that is 4096, with nothing behind it: no site, but the warning.
    QTest::newRow("site count without entries")
        << sites(QByteArray::fromHex("00001000")) << QString() << siteListEnds;
    QTest::newRow("empty site blob") << sites(QByteArray()) << QString() << QStringList();
    // A thousand sites are read, and no more: each is a connection kept open.
    const QByteArray emptySite =
        QByteArray::fromHex("00000014 ffffffff ffffffff 00000000 ffffffff ffffffff");
    QStringList thousandSites;
    for (int id = 1; id <= 1000; ++id)
        thousandSites << QStringLiteral("SITE %1 (null) -1  (null) (null)").arg(id);
    // Count and data agree here, as 0x3e9 is 1001 and 1001 entries follow. It is the limit that
    // ends the reading, not missing data, so the warning is a different one.
    QTest::newRow("more sites than a node keeps")
        << sites(QByteArray::fromHex("000003e9") + emptySite.repeated(1001))
        << thousandSites.join(QLatin1Char('\n'))
        << QStringList{QStringLiteral("read the first 1000 of 1001 sites")};

    // A list as QSettings stores one account, its count corrupted: Qt would
    // reserve room for four billion values before reading the first.
    const QByteArray hugeList = QByteArray::fromHex("00000009 ffffffff") + KAnnRecord;
    // The count is taken as unsigned, so ffffffff appears in the warning as 4294967295 and not as
    // -1.
    const QStringList skipped{QStringLiteral("key \"CLIENTS\".*claims 4294967295 elements"),
                              QStringLiteral("rewrote")};
    QTest::newRow("account list count beyond its data")
        << "PORT=25010\nCLIENTS=@Variant(" + Escaped(hugeList) + ")\n" + sites(KTwoSitesBlob) << twoSites
        << skipped;
    // The bad element stands first, which shows that reading goes on behind it. Ann then gets id
    // 1.
    QTest::newRow("one bad element among the accounts")
        << "CLIENTS=@Variant(" + Escaped(hugeList) + "), @Variant(" + Escaped(KAnnRecord) + ")"
        << QStringLiteral("CLIENT 1 ann ") + Field(Client::LegacyPasswordForm(QStringLiteral("pw57")))
        << skipped;
    QTest::newRow("folder list count beyond its data")
        << "SHARED_FOLDERS=@Variant(" + Escaped(QByteArray::fromHex("0000000b ffffff00 00000000")) +
               ")"
        << QString()
        << QStringList{QStringLiteral("key \"SHARED_FOLDERS\".*claims 4294967040 elements"),
                       QStringLiteral("rewrote")};
}

void TestSettingsManager::corruptCountStopsAtTheData()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, dump);
    QFETCH(QStringList, warnings);

    WriteFixture("[General]\n" + lines + "\n");
    // One announcement per expected warning; a row that names two must see both.
    for (const QString& warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    SettingsManager settings;
    QCOMPARE(Dump(settings), dump);
    // What was skipped is gone from the file; the rest reads as before.
    if (lines.startsWith("PORT="))
        QCOMPARE(settings.ReadPort(), 25010);
    // The same lists must come from a second load, whether the first one rewrote the file or left
    // it alone. The child may warn again, which its dump does not show.
    QCOMPARE(RestartedDump(), dump);
}

void TestSettingsManager::unreadableValueLeavesTheRest_data()
{
    // Text put ahead of the [General] header of the readable values, where keys also count as
    // general ones; "after" follows their last line.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The key the warning names; null when nothing is left out.
    QTest::addColumn<QString>("key");
    // Values besides the readable ones that stay in the file.
    QTest::addColumn<QVariantMap>("kept");

    // Holds the closing parenthesis but not the opening one, so that each row can spell the start
    // of the value in its own way.
    const QByteArray billion = Escaped(KBillionList) + ")";
    const QString bad = QStringLiteral("BAD");

    // The key is an empty string, not a null one, on purpose: null would tell the test that no
    // warning is due.
    QTest::newRow("empty key") << QByteArray() << "=@Variant(" + billion << QString("")
                               << QVariantMap();
    QTest::newRow("key of one space")
        << QByteArray() << "%20=@Variant(" + billion << QStringLiteral(" ") << QVariantMap();
    QTest::newRow("key \"/\"") << QByteArray() << "%2F=@Variant(" + billion << QStringLiteral("/")
                               << QVariantMap();
    // The unreadable line comes first and the good PORT=25010 later. The warning must still come,
    // and the later line must still win.
    QTest::newRow("earlier of two lines of a key")
        << "PORT=@Variant(" + billion + "\n"
        << QByteArray() << QStringLiteral("PORT") << QVariantMap();

    // The type name spelled through escapes that the INI text form undoes.
    QTest::newRow("hex escape for the at sign")
        << QByteArray() << "BAD=\\x40Variant(" + billion << bad << QVariantMap();
    // Octal 100 is 64, the code of "@", as 0x40 is in the row above. A check on the raw text for
    // "@Variant(" would miss all of these spellings, while the parser undoes them before it looks
    // at the type.
    QTest::newRow("octal escape for the at sign")
        << QByteArray() << "BAD=\\100Variant(" + billion << bad << QVariantMap();
    // Octal 126 is 86, the letter V.
    QTest::newRow("octal escape for a letter")
        << QByteArray() << "BAD=@\\126ariant(" + billion << bad << QVariantMap();
    QTest::newRow("hex escape for the parenthesis")
        << QByteArray() << "BAD=@Variant\\x28" + billion << bad << QVariantMap();
    // Kept to 16 bits, 0x10028 is 0x28, the opening parenthesis.
    QTest::newRow("hex escape beyond 16 bits")
        << QByteArray() << "BAD=@Variant\\x10028" + billion << bad << QVariantMap();
    // Octal 2000126 is 524374, or 8 times 65536 plus 86; the lower 16 bits are again the letter V.
    QTest::newRow("octal escape beyond 16 bits")
        << QByteArray() << "BAD=@\\2000126ariant(" + billion << bad << QVariantMap();
    QTest::newRow("empty quotes in the type name")
        << QByteArray() << "BAD=@\"\"Variant(" + billion << bad << QVariantMap();
    // A backslash at the end of a line joins it with the next, so the two halves make one type
    // name.
    QTest::newRow("line continuation in the type name")
        << QByteArray() << "BAD=@Vari\\\nant(" + billion << bad << QVariantMap();

    // @DateTime( is another form whose bytes Qt feeds to its stream reader, so it needs the same
    // care as @Variant(.
    QTest::newRow("date and time form")
        << QByteArray() << "WHEN=@DateTime(" + billion << QStringLiteral("WHEN") << QVariantMap();
    // An empty key in a section is named by the section and a slash. Its neighbour "kept" shows
    // that the rest of the section stays.
    QTest::newRow("empty key in another section")
        << QByteArray() << "[Other]\nkept=yes\n=@Variant(" + billion << QStringLiteral("Other/")
        << QVariantMap{{QStringLiteral("Other/kept"), QStringLiteral("yes")}};
    QTest::newRow("list claiming a billion elements")
        << QByteArray() << "LIST=@Variant(" + billion << QStringLiteral("LIST") << QVariantMap();
    // With the next row this pins the depth limit: 32 lists are read, 33 are left out whole. The
    // lists here are well formed, so depth is the only reason.
    QTest::newRow("33 nested lists")
        << QByteArray() << "DEEP=@Variant(" + Escaped(NestedLists(33)) + ")"
        << QStringLiteral("DEEP") << QVariantMap();
    QTest::newRow("32 nested lists")
        << QByteArray() << "DEEP=@Variant(" + Escaped(NestedLists(32)) + ")" << QString()
        << QVariantMap{{QStringLiteral("DEEP"), NestedValue(32)}};
    // A text that starts like a stored variant and holds a NUL stays text
    // through the rewrite that the bad list makes, and after it.
    QTest::newRow("text with a NUL that starts like a variant")
        << QByteArray() << "TEXT=@String(@Variant(\\0x))\nLIST=@Variant(" + billion
        << QStringLiteral("LIST")
        << QVariantMap{{QStringLiteral("TEXT"), QString::fromLatin1("@Variant(\0x)", 12)}};
}

void TestSettingsManager::unreadableValueLeavesTheRest()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, key);
    QFETCH(QVariantMap, kept);

    WriteFixture(before + KReadableValues + after + "\n");
    // Kept from before the store is built, since loading may already rewrite the file.
    const QByteArray original = Contents(SettingsFile());
    if (!key.isNull()) {
        // The quotes are part of the pattern, so an empty key is looked for as a pair of quotes
        // and a key "/" cannot match a longer one. Escaping keeps characters of the key from
        // acting as pattern syntax.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("left out the value of key ") +
                                                QRegularExpression::escape(QLatin1Char('"') + key +
                                                                           QLatin1Char('"'))));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("rewrote .* without 1 unreadable")));
    }
    {
        SettingsManager settings;
        // Differs from the stored 25010, so the port read below can only have come from the file.
        settings.SetDefaultPort(25000);
        QCOMPARE(Dump(settings), KReadableDump);
        QCOMPARE(settings.ReadPort(), 25010);
        // Rewritten only when something was left out.
        QCOMPARE(Contents(SettingsFile()) == original, key.isNull());
        // A default written back makes the store write the file at exit.
        QCOMPARE(settings.ReadMaxTotalUploadSpeed(), 0u);
    }
    const QByteArray left = Contents(SettingsFile());
    QSettings::SettingsMap values;
    QCOMPARE(SettingsFileFormat::Read(left, values), 0);
    // MAX_TOTAL_UPLOAD_SPEED is in no fixture; it is here because reading it above stored its
    // default. The bad key must be missing, except PORT, which has a good line too.
    QStringList keys = QStringList{QStringLiteral("CLIENTS"),
                                   QStringLiteral("MAX_TOTAL_UPLOAD_SPEED"), QStringLiteral("PORT"),
                                   QStringLiteral("SHARED_FOLDERS"), QStringLiteral("SITES")} +
                       kept.keys();
    // The map gives its keys sorted, so the expected names, with those of the row appended, have
    // to be sorted as well.
    keys.sort();
    QCOMPARE(values.keys(), keys);
    for (auto entry = kept.cbegin(); entry != kept.cend(); ++entry)
        QCOMPARE(values.value(entry.key()), entry.value());
    QCOMPARE(OwnerGroupOther(SettingsFile()), KOwnerOnlyFile);

    // A second start reads the same and leaves the file as it is.
    QCOMPARE(RestartedDump(), KReadableDump);
    // Nothing unreadable is left and no default is read in the child, so it has no reason to
    // write.
    QCOMPARE(Contents(SettingsFile()), left);
    // What is left is safe for Qt's own reader too, as earlier builds read it.
    const auto fresh = FreshRead();
    QCOMPARE(fresh->allKeys(), keys);
    for (auto entry = kept.cbegin(); entry != kept.cend(); ++entry)
        QCOMPARE(fresh->value(entry.key()), entry.value());
}

void TestSettingsManager::earlierFilesReadTheSameBothWays_data()
{
    QTest::addColumn<int>("count");

    QTest::newRow("empty lists") << 0;
    // A list of one element is stored differently from a longer one.
    QTest::newRow("one of each") << 1;
    QTest::newRow("three of each") << 3;
}

void TestSettingsManager::earlierFilesReadTheSameBothWays()
{
    QFETCH(int, count);

    // The sites, folders and accounts are chosen for characters that mean something in INI text:
    // quotes, commas, semicolons, equal signs, backslashes, a leading "@" and blanks at the ends.
    // The null and empty fields are there for the site entries, which store the two apart.
    const QList<SiteInfo> sites = {
        SiteInfo(QString::fromUtf8("B\xc3\xbcro, \"oben\""), QStringLiteral("10.0.0.1"),
                 QStringLiteral("ann"), QString::fromUtf8("pa$$; w=rd\\ \xe2\x82\xac"), 25001, -1),
        SiteInfo(QString(), QStringLiteral("host"), QString(), QString(), -1, -1),
        SiteInfo(QStringLiteral(""), QStringLiteral(" "), QStringLiteral("@u"),
                 QStringLiteral("@@p"), 0, -1)};
    const QStringList paths = {QStringLiteral("/srv/music, old"),
                               QStringLiteral("@/srv/\"films\" "),
                               QString::fromUtf8("/home/j\xc3\xbcrgen;x=y")};
    const QList<Client> clients = {
        Client(QStringLiteral("bob"), QStringLiteral("secret"), -1),
        Client(QString::fromUtf8("j\xc3\xbcrgen"), QStringLiteral("pw"), -1),
        Client(QStringLiteral("a, b"), QString(), -1)};

    // settings.ini as the store of earlier builds wrote it through Qt's INI
    // format, the keys set in the order in which Qt and this format sort them.
    QVariantList clientValues;
    QStringList sharePaths;
    // Builds the stored site list by hand, without the store's own code for it: the count, then
    // for each site a counted entry. The fields must be appended in the order name, port, address,
    // user name, password, as in KTwoSitesBlob.
    Buffer blob;
    blob.AppendInt32(count);
    for (int i = 0; i < count; ++i) {
        clientValues.append(QVariant::fromValue(clients.at(i)));
        sharePaths.append(paths.at(i));
        Buffer entry;
        entry.AppendString(sites.at(i).iName);
        entry.AppendInt32(sites.at(i).iPort);
        entry.AppendString(sites.at(i).iAddress);
        entry.AppendString(sites.at(i).iUsername);
        entry.AppendString(sites.at(i).iPassword);
        blob.AppendBuffer(entry);
    }
    QDir().mkdir(DataDir());
    {
        // The block matters: QSettings writes its changes to the file at the latest when it is
        // destroyed, and the file is read right after.
        QSettings earlier(SettingsFile(), QSettings::IniFormat);
        earlier.setValue(QStringLiteral("CLIENTS"), clientValues);
        earlier.setValue(QStringLiteral("DEFAULT_DOWNLOAD_PATH"),
                         QStringLiteral("/data/in, \"new\""));
        earlier.setValue(QStringLiteral("MAX_TOTAL_UPLOAD_SPEED"), 0u);
        earlier.setValue(QStringLiteral("PORT"), 25010);
        earlier.setValue(QStringLiteral("SHARED_FOLDERS"), sharePaths);
        earlier.setValue(QStringLiteral("SITES"), blob.ByteArray());
    }
    const QByteArray original = Contents(SettingsFile());
    // The unique_ptr is a temporary that lives until the end of the statement, long enough for
    // RenderedAll to use the object behind it.
    const QStringList byQt = RenderedAll(*FreshRead());

    // Read here, the same values; written here, the same text.
    QSettings::SettingsMap values;
    QCOMPARE(SettingsFileFormat::Read(original, values), 0);
    // Reading and writing again must give back the very bytes Qt wrote, so a file does not change
    // just because another writer handled it.
    QCOMPARE(SettingsFileFormat::Write(values), original);
    const QString copy = iHome->path() + QStringLiteral("/own.ini");
    QVERIFY(QFile::copy(SettingsFile(), copy));
    // Goes through QSettings with the format registered, the way an application uses it, where the
    // two lines above call the functions directly. The copy has a name of its own because Qt
    // caches open settings files by path.
    QSettings own(copy, SettingsFileFormat::Format());
    QCOMPARE(RenderedAll(own), byQt);

    QString expected;
    {
        SettingsManager settings;
        QCOMPARE(settings.ReadPort(), 25010);
        QCOMPARE(settings.ReadDefaultDownloadPath(), QStringLiteral("/data/in, \"new\""));
        QCOMPARE(settings.Clients().size(), count);
        QCOMPARE(settings.Sites().size(), count);
        QCOMPARE(settings.Shares().size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(settings.Clients().at(i).Username(), clients.at(i).Username());
            QCOMPARE(settings.Clients().at(i).Password(), clients.at(i).Password());
            QCOMPARE(settings.Shares().at(i).path(), paths.at(i));
            const SiteInfo& site = settings.Sites().at(i);
            QCOMPARE(site.name(), sites.at(i).name());
            // Two strings, one null and one empty, compare as equal in Qt, so the difference needs
            // a check of its own.
            QCOMPARE(site.name().isNull(), sites.at(i).name().isNull());
            QCOMPARE(site.port(), sites.at(i).port());
            QCOMPARE(site.address(), sites.at(i).address());
            QCOMPARE(site.username(), sites.at(i).username());
            QCOMPARE(site.password(), sites.at(i).password());
        }
        // Stores every list anew through this format's writer.
        settings.UpdateClient(Client());
        // These blank records must match no stored one: the lists are written again unchanged,
        // which the comparison with the original bytes below confirms.
        settings.UpdateSite(SiteInfo());
        settings.UpdateShare(Share());
        expected = Dump(settings);
    }
    QCOMPARE(Contents(SettingsFile()), original);
    QCOMPARE(RenderedAll(*FreshRead()), byQt);
    QCOMPARE(RestartedDump(), expected);
}

void TestSettingsManager::textReadsAsQtReadsIt_data()
{
    // There is no column for an expected result; whatever Qt's reader makes of the text is the
    // expectation.
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("comments and blanks")
        << QByteArray("; c\n\n  a = 1 ; rest\n\tb=\" 2 \" \n;x=y\n");
    // Commas and line breaks inside quotes belong to the text. The first key thus has three
    // elements, the last of them empty.
    QTest::newRow("quotes across lines and commas")
        << QByteArray("a=\"x,\ny\", z , \"\"\nb=\",\"\nc= , ,\n");
    QTest::newRow("escapes") << QByteArray(
        "a=\\x41\\101\\0\\a\\?\\'\\q\\x\nb=\\x10041\\2000101 \\t\n");
    // A continued line may end in a line feed alone or in the two orders of carriage return and
    // line feed.
    QTest::newRow("line continuation") << QByteArray("a=one\\\n two\\\r\nthree\\\n\rfour\n");
    // Keys use percent escapes, two hex digits after "%" or four after "%U"; "%zz" and a "%" at
    // the end are neither.
    QTest::newRow("keys") << QByteArray("%41%U00e9%zz%=1\nx\\y=2\n[%General]\nk=3\n[a%2fb]\nk=4\n");
    // A key before the first header and one under [GENERAL], in whatever case, both belong to the
    // general section. The last header lacks its bracket.
    QTest::newRow("sections repeated and general")
        << QByteArray("k=0\n[s]\nk=1\n[GENERAL]\nk=2\n[s]\nk=3\n[t\nk=4\n");
    // The escape stands between the two bytes of one UTF-8 character, which must not be joined
    // across it; the last byte starts a character that never ends.
    QTest::newRow("UTF-8 split by an escape") << QByteArray("a=\xc3\\x41\xa9 \xc3\n");
    // A byte order mark is skipped at the start of the file only; the second one is part of a
    // value.
    QTest::newRow("byte order mark before blanks")
        << QByteArray("\xef\xbb\xbf\t key=1\nother=\xef\xbb\xbfv\n");
    QTest::newRow("text forms") << QByteArray("a=@@x\nb=@String(s\\0t)\nc=@@y, z\nd=@Invalid()\n"
                                              "e=@ByteArray(\\xff\\0)\n");
}

void TestSettingsManager::textReadsAsQtReadsIt()
{
    QFETCH(QByteArray, text);

    // The file is for Qt's reader alone, while the other reader gets the same bytes directly. No
    // store is built, so nothing can rewrite the file in between.
    WriteFixture(text);
    QSettings::SettingsMap values;
    QCOMPARE(SettingsFileFormat::Read(text, values), 0);
    QStringList own;
    // The map yields keys in sorted order, matching RenderedAll, so missing, extra and differently
    // decoded keys all show.
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry)
        own << entry.key() + QLatin1Char('=') + Rendered(entry.value());
    QCOMPARE(own, RenderedAll(*FreshRead()));
}

void TestSettingsManager::operationsOnUnknownIds()
{
    SettingsManager settings;
    settings.AddClient(Client(QStringLiteral("bob"), QStringLiteral("x"), -1));
    settings.AddSite(
        SiteInfo(QStringLiteral("n"), QStringLiteral("a"), QString(), QString(), 1, -1));
    settings.AddShare(Share(QStringLiteral("/srv")));
    const QString before = Dump(settings);

    // The spies are attached after the three additions, so they count what the calls with id 42
    // send. The ids in use are 1, 2 and 3.
    QSignalSpy clientUpdated(&settings, &SettingsManager::ClientUpdated);
    QSignalSpy clientRemoved(&settings, &SettingsManager::ClientRemoved);
    QSignalSpy siteUpdated(&settings, &SettingsManager::SiteUpdated);
    QSignalSpy siteRemoved(&settings, &SettingsManager::SiteRemoved);
    QSignalSpy shareUpdated(&settings, &SettingsManager::ShareUpdated);
    QSignalSpy shareRemoved(&settings, &SettingsManager::ShareRemoved);

    Client ghost(QStringLiteral("ghost"), QStringLiteral("x"), 42);
    QVERIFY(!settings.UpdateClient(ghost));
    QVERIFY(!settings.RemoveClient(42));
    QVERIFY(!settings.UpdateSite(
        SiteInfo(QStringLiteral("g"), QString(), QString(), QString(), 1, 42)));
    QVERIFY(!settings.RemoveSite(42));
    Share ghostShare(QStringLiteral("/ghost"));
    // Set separately, since a share built from a path alone is given no id of the caller's.
    ghostShare.setId(42);
    settings.UpdateShare(ghostShare);
    QVERIFY(!settings.RemoveShare(42));

    QCOMPARE(Dump(settings), before);
    // Updates and the account and share removals announce unknown ids too;
    // a site removal does not, since it carries the removed site.
    QCOMPARE(clientUpdated.count(), 1);
    QCOMPARE(clientRemoved.count(), 1);
    QCOMPARE(clientRemoved.at(0).at(0).value<quint32>(), 42u);
    QCOMPARE(siteUpdated.count(), 1);
    QCOMPARE(siteRemoved.count(), 0);
    QCOMPARE(shareUpdated.count(), 1);
    QCOMPARE(shareRemoved.count(), 1);

    // An added record takes a fresh id whatever it carried.
    QSignalSpy siteAdded(&settings, &SettingsManager::SiteAdded);
    settings.AddSite(
        SiteInfo(QStringLiteral("m"), QStringLiteral("b"), QString(), QString(), 2, 3));
    // The signal must carry the new id, not the 3 that was passed in and that already belongs to
    // the folder. Receivers could otherwise not find the site again.
    QCOMPARE(siteAdded.at(0).at(0).value<SiteInfo>().id(), 4);
    QCOMPARE(settings.Sites().last().id(), 4);
}

void TestSettingsManager::receiversRunBeforeTheFileIsWritten()
{
    SettingsManager settings;
    QStringList seenInFile;
    // Signal and receiver are in one thread, so the receiver runs inside AddShare, before that
    // call returns.
    connect(&settings, &SettingsManager::ShareAdded, this, [&] {
        seenInFile = FreshRead()->value(QStringLiteral("SHARED_FOLDERS")).toStringList();
    });
    settings.AddShare(Share(QStringLiteral("/srv")));

    QVERIFY(seenInFile.isEmpty());
    // The store still exists here, so the folder was written by AddShare itself and not at the end
    // of the store.
    QCOMPARE(FreshRead()->value(QStringLiteral("SHARED_FOLDERS")).toStringList(),
             QStringList(QStringLiteral("/srv")));
}

void TestSettingsManager::existingFileMadePrivate()
{
    WriteFixture("[General]\nPORT=25010\n");
    // Mode 0644, readable for everyone, as a file from elsewhere may be.
    QVERIFY(QFile::setPermissions(SettingsFile(), KOwnerOnlyFile | QFileDevice::ReadGroup |
                                                      QFileDevice::ReadOther));
    {
        SettingsManager settings;
        // Checked before any change is made: loading alone has to take the rights away.
        QCOMPARE(OwnerGroupOther(SettingsFile()), KOwnerOnlyFile);
        settings.AddSite(SiteInfo(QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("u"),
                                  QStringLiteral("site secret"), 1, -1));
        settings.SavePort(25011);
    }
    // Saving can put a new file in place of the old one, so the rights are checked again after the
    // writes. The port below proves that a write took place.
    QCOMPARE(OwnerGroupOther(SettingsFile()), KOwnerOnlyFile);
    QCOMPARE(FreshRead()->value(QStringLiteral("PORT")).toInt(), 25011);
}

int main(int argc, char** argv)
{
    // Decided before any application object exists, because RunChild makes its own and a process
    // may have only one. This branch is also why the usual Qt Test main macro is not used.
    if (!qEnvironmentVariableIsEmpty(KChildVariable))
        return RunChild(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    TestSettingsManager test;
    // The number of failed tests becomes the exit code, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsmanager.moc"
