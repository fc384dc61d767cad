/*
 * Checks the conversions between the structs of the admin protocol and the server's own types, in
 * both directions. The readers fill an object passed by reference and return false for input they
 * refuse, such as a member of the wrong type. The writers return a struct with its members in a
 * fixed order, which text turns into one string for comparison. Passwords come in through the
 * readers, but the writers put an empty string in their place.
 */
#include <QtTest>

#include "download/downloaditeminterface.h"
#include "genericparameterconverter.h"
#include "protocol/fileinfo.h"
#include "serverproperties.h"
#include "settings/client.h"
#include "settings/siteinfo.h"
#include "testsupport/xmlrpcvaluetext.h"
#include "xmlrpc/parameter.h"

namespace {
// The type name decides whether a reader accepts the value: 25 as an int is a valid port, "25" as
// a QString is not.
GenericParameterPtr intValue(int aValue)
{
    return GenericParameterPtr(new Parameter<int>(aValue, "int"));
}

GenericParameterPtr stringValue(QString const& aValue)
{
    return GenericParameterPtr(new Parameter<QString>(aValue, "QString"));
}

// Keeps the given order and repeated names, which a map would lose and which some of the rows
// depend on.
GenericParameterStruct members(QList<QPair<QString, GenericParameterPtr>> const& aMembers)
{
    GenericParameterStruct result;
    for (auto const& member : aMembers)
        result.append(NamedGenericParameter(member.first, member.second));
    return result;
}

// The struct is wrapped because xmlrpcValueText takes a handle, and the wrapper supplies the type
// name that a bare struct lacks.
QString text(GenericParameterStruct const& aStruct)
{
    return xmlrpcValueText(GenericParameterPtr(
        new Parameter<GenericParameterStruct>(aStruct, "GenericParameterStruct")));
}

// A download as the administration service sees it, with chosen figures.
class FixedDownload : public DownloadItemInterface
{
public:
    FixedDownload(quint64 aTotal, quint64 aDone, quint64 aSpeed)
        : iTotal(aTotal), iDone(aDone), iSpeed(aSpeed)
    {
    }
    quint64 TotalSize() const override { return iTotal; }
    quint64 DownloadedSize() const override { return iDone; }
    // The constants here come back in the expected text of downloadFiguresBeyondTheProtocolsInt,
    // for instance as status=int:2 and id=int:4, so both places must change together.
    QString LocalPath() const override { return "/dl/S/f"; }
    QString RemotePath() const override { return "/S/f"; }
    int Status() const override { return 2; }
    quint64 Speed() const override { return iSpeed; }
    bool Pause() override { return true; }
    bool Resume() override { return true; }
    bool Cancel(bool) override { return true; }
    int Id() const override { return 4; }

private:
    quint64 iTotal;
    quint64 iDone;
    quint64 iSpeed;
};
} // namespace

class TestGenericParameterConverter : public QObject
{
    Q_OBJECT

private slots:
    void siteReader_data();
    void siteReader();
    void userReaderKeepsAnEmptyPasswordUnset();
    void serverPropertiesReader();
    void writersCarryNoSecrets();
    void downloadFiguresBeyondTheProtocolsInt_data();
    void downloadFiguresBeyondTheProtocolsInt();
    void fileEntry();
    void stringList();
};

void TestGenericParameterConverter::siteReader_data()
{
    QTest::addColumn<GenericParameterStruct>("input");
    QTest::addColumn<bool>("ok");
    // Holds name, address, port, username, password and id joined by spaces. Rows that are refused
    // leave it empty, because siteReader does not look at it then.
    QTest::addColumn<QString>("site");

    // A null aId leaves the id member out altogether, which is not the same as an id member whose
    // value is null.
    auto const complete = [](GenericParameterPtr aPort, GenericParameterPtr aId) {
        QList<QPair<QString, GenericParameterPtr>> list{{"name", stringValue("B")},
                                                        {"address", stringValue("h")},
                                                        {"port", aPort},
                                                        {"username", stringValue("u")},
                                                        {"password", stringValue("p")}};
        if (!aId.isNull())
            list.append({"id", aId});
        return members(list);
    };
    // An id of -1 marks a site that has none yet.
    QTest::newRow("without id: a new site")
        << complete(intValue(25), {}) << true << "B h 25 u p -1";
    QTest::newRow("with id 7: that site")
        << complete(intValue(25), intValue(7)) << true << "B h 25 u p 7";
    // The id may be left out, but if it is there it must be an int: "7" is neither converted nor
    // treated as missing.
    QTest::newRow("id as a string is refused")
        << complete(intValue(25), stringValue("7")) << false << "";
    QTest::newRow("port as a string is refused") << complete(stringValue("25"), {}) << false << "";
    // Members are found by name, so their position in the struct does not count.
    QTest::newRow("members in another order") << members({{"password", stringValue("p")},
                                                          {"port", intValue(25)},
                                                          {"username", stringValue("u")},
                                                          {"address", stringValue("h")},
                                                          {"name", stringValue("B")}})
                                              << true << "B h 25 u p -1";
    QTest::newRow("missing password is refused") << members({{"name", stringValue("B")},
                                                             {"address", stringValue("h")},
                                                             {"port", intValue(25)},
                                                             {"username", stringValue("u")}})
                                                 << false << "";
    // The second name, "C", is ignored and does not cause a refusal.
    QTest::newRow("two name members: the first counts") << members({{"name", stringValue("B")},
                                                                    {"name", stringValue("C")},
                                                                    {"address", stringValue("h")},
                                                                    {"port", intValue(25)},
                                                                    {"username", stringValue("u")},
                                                                    {"password", stringValue("p")}})
                                                        << true << "B h 25 u p -1";
    // A member that is present but holds no value is refused just like a missing one.
    QTest::newRow("null name is refused") << members({{"name", GenericParameterPtr()},
                                                      {"address", stringValue("h")},
                                                      {"port", intValue(25)},
                                                      {"username", stringValue("u")},
                                                      {"password", stringValue("p")}})
                                          << false << "";
}

void TestGenericParameterConverter::siteReader()
{
    QFETCH(GenericParameterStruct, input);
    QFETCH(bool, ok);
    QFETCH(QString, site);
    SiteInfo read;
    QCOMPARE(GenericParameterConverter::siteInfoFromStruct(input, read), ok);
    // After a refusal the contents of read are left open, so they are compared just for accepted
    // input.
    if (ok)
        QCOMPARE(QString("%1 %2 %3 %4 %5 %6")
                     .arg(read.name(), read.address())
                     .arg(read.port())
                     .arg(read.username(), read.password())
                     .arg(read.id()),
                 site);
}

void TestGenericParameterConverter::userReaderKeepsAnEmptyPasswordUnset()
{
    // The reader hands the password back and derives no form: that is the
    // password hasher's work, off the server thread.
    Client withPassword;
    QString password;
    QVERIFY(GenericParameterConverter::clientFromStruct(
        members({{"username", stringValue("alice")}, {"password", stringValue("pw")}}),
        withPassword, password));
    QCOMPARE(password, QString("pw"));
    // The password travels in the separate string, and the client object stays without one until a
    // derived form is set elsewhere.
    QVERIFY(withPassword.Password().isEmpty());
    QCOMPARE(withPassword.Id(), -1);

    // password still holds "pw" from the first call, so finding it empty below shows that the
    // reader overwrites it.
    Client withoutPassword;
    QVERIFY(GenericParameterConverter::clientFromStruct(members({{"username", stringValue("alice")},
                                                                 {"password", stringValue("")},
                                                                 {"id", intValue(3)}}),
                                                        withoutPassword, password));
    // An empty password is accepted, unlike the missing one in the site rows, and the id of 3 is
    // still read.
    QVERIFY(password.isEmpty());
    QVERIFY(withoutPassword.Password().isEmpty());
    QCOMPARE(withoutPassword.Id(), 3);

    // The name and password are valid here, so the refusal comes from the id being a string.
    Client refused;
    QVERIFY(
        !GenericParameterConverter::clientFromStruct(members({{"username", stringValue("alice")},
                                                              {"password", stringValue("pw")},
                                                              {"id", stringValue("3")}}),
                                                     refused, password));
}

void TestGenericParameterConverter::serverPropertiesReader()
{
    ServerProperties properties;
    // The path comes before the port here, so this also covers lookup by name.
    QVERIFY(GenericParameterConverter::serverPropertiesFromStruct(
        members({{"downloadpath", stringValue("/d/")}, {"port", intValue(2500)}}), properties));
    QCOMPARE(properties.iPort, 2500);
    QCOMPARE(properties.iDownloadPath, QString("/d/"));
    ServerProperties refused;
    // The same two members with the port as a string, which is refused and not converted to 2500.
    QVERIFY(!GenericParameterConverter::serverPropertiesFromStruct(
        members({{"port", stringValue("2500")}, {"downloadpath", stringValue("/d/")}}), refused));
}

void TestGenericParameterConverter::writersCarryNoSecrets()
{
    // The client holds "pw", yet the member comes out as an empty string. It is kept and not left
    // out, so the struct has the same shape with or without a password.
    QCOMPARE(text(GenericParameterConverter::structFromClient(Client("alice", "pw", 2))),
             QString("struct{username=string:\"alice\",password=string:\"\",id=int:2}"));
    // The constructor takes the port after the password, while the struct lists it after the
    // address. The expected text pins down the struct's order.
    QCOMPARE(text(GenericParameterConverter::structFromSiteInfo(
                 SiteInfo("B", "h", "u", "sitepw", 25, 3))),
             QString("struct{name=string:\"B\",address=string:\"h\",port=int:25,"
                     "username=string:\"u\",password=string:\"\",id=int:3}"));
}

void TestGenericParameterConverter::downloadFiguresBeyondTheProtocolsInt_data()
{
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("speed");
    // Sizes travel as text because the protocol's int has 32 bits. The speed does travel as an
    // int, so its large values are cut to the low 32 bits.
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<int>("speedValue");
    QTest::newRow("0 bytes") << quint64(0) << quint64(0) << "0" << 0;
    // 2^32 is 4294967296, one more than 32 bits can hold, and must arrive with all its digits.
    QTest::newRow("2^32 bytes") << (quint64(1) << 32) << quint64(100) << "4294967296" << 100;
    // 2^31 is 2147483648; the same 32 bits read as a signed int are -2147483648.
    QTest::newRow("speed of 2^31 is negative")
        << quint64(5) << (quint64(1) << 31) << "5" << int(0x80000000u);
    // 2^32 + 7 is 4294967303; without the bit above the low 32, 7 remains.
    QTest::newRow("speed beyond 2^32 keeps its low bits")
        << quint64(5) << ((quint64(1) << 32) + 7) << "5" << 7;
}

void TestGenericParameterConverter::downloadFiguresBeyondTheProtocolsInt()
{
    QFETCH(quint64, total);
    QFETCH(quint64, speed);
    QFETCH(QString, sizeText);
    QFETCH(int, speedValue);
    // The downloaded size is fixed at 1, so the expected text has it as a constant and just the
    // total and the speed vary.
    FixedDownload download(total, 1, speed);
    QCOMPARE(text(GenericParameterConverter::structFromDownloadItemInterface(download)),
             QString("struct{localpath=string:\"/dl/S/f\",remotepath=string:\"/S/f\","
                     "size=string:\"%1\",downloadedsize=string:\"1\",status=int:2,"
                     "speed=int:%2,id=int:4}")
                 .arg(sizeText)
                 .arg(speedValue));
}

void TestGenericParameterConverter::fileEntry()
{
    FileInfo entry;
    entry.SetName("film.mkv");
    // 5 times 2^32 is 21474836480, which needs 35 bits and so also shows that the size goes out as
    // text.
    entry.SetSize(quint64(5) << 32);
    entry.SetFileType(EFile);
    // No date was set on the entry, so the expected one is FileInfo's initial value, 1 January
    // 1980 at 01:01:01.001. It is formatted with Qt::TextDate here too, so both sides follow the
    // same rules.
    QCOMPARE(text(GenericParameterConverter::structFromFileInfo(entry)),
             QString("struct{path=string:\"film.mkv\",type=int:0,date=string:\"%1\","
                     "size=string:\"21474836480\"}")
                 .arg(QDateTime(QDate(1980, 1, 1), QTime(1, 1, 1, 1)).toString(Qt::TextDate)));
}

void TestGenericParameterConverter::stringList()
{
    QStringList names;
    GenericParameterList empty;
    // An empty list is valid input and adds no names.
    QVERIFY(GenericParameterConverter::stringlistFromList(empty, names));
    GenericParameterList mixed;
    mixed << stringValue("users") << intValue(1) << stringValue("sites");
    // Reading goes from front to back and stops at the first element that is not a string. "users"
    // has been added by then, the 1 is refused and "sites" is not reached, so after false the
    // caller holds a partial list.
    QVERIFY(!GenericParameterConverter::stringlistFromList(mixed, names));
    QCOMPARE(names, QStringList{"users"});
}

QTEST_GUILESS_MAIN(TestGenericParameterConverter)
#include "tst_genericparameterconverter.moc"
