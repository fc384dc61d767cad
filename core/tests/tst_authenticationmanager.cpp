/*
 * Tests logins, password form upgrades and address checks against a real SettingsManager whose
 * file lies in a temporary home directory. The sample accounts are built once in initTestCase,
 * while init runs before each test and each data row and points HOME to an empty directory, so no
 * stored accounts carry over. The login test runs the table from login_data; the others look at
 * the file on disk, at account changes made while an AuthenticationManager exists, and at
 * connections.
 */
#include "settings/authenticationmanager.h"
#include "settings/settingsmanager.h"

#include <QDataStream>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// An account as earlier versions stored it, with the salt-less form.
Client LegacyClient(QString const& aUsername, QString const& aPassword)
{
    // The account is passed through the stream operator because that takes a ready-made password
    // form, while the constructor used for the salted accounts is given the clear password. The
    // name must come before the form, as in a stored record.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << aUsername << Client::LegacyPasswordForm(aPassword);
    }
    Client client;
    QDataStream in(bytes);
    in >> client;
    return client;
}

Client StoredClient(QString const& aSettingsFile, int aIndex)
{
    // A copy under a new name is read afresh, past this process's cache.
    const QString copy = aSettingsFile + QStringLiteral(".copy");
    // QFile::copy refuses to overwrite an existing file, and this function is called repeatedly
    // while a test waits, so the previous copy has to go first.
    QFile::remove(copy);
    QFile::copy(aSettingsFile, copy);
    const QVariant value = QSettings(copy, QSettings::IniFormat).value(QStringLiteral("CLIENTS"));
    // A list with one account reads back as that account alone and is wrapped again here;
    // upgradedFormIsStored depends on this.
    const QVariantList list =
        value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    // An index past the end gives an invalid value and thus a default Client, not a crash.
    return list.value(aIndex).value<Client>();
}
} // namespace

class TestAuthenticationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void login_data();
    void login();
    void upgradedFormIsStored();
    void followsAccountChanges();
    void everyAddressPasses();

private:
    QString SettingsFile() const
    {
        return iHome->path() + QStringLiteral("/.Corvantelix/settings.ini");
    }

    std::unique_ptr<QTemporaryDir> iHome;
    // Salted forms cost a deliberate delay each; made once for every row.
    QList<Client> iAccounts;
};

void TestAuthenticationManager::initTestCase()
{
    // The order is fixed: the upgraded column in login_data names accounts by position, 1 for
    // "older" and 4 for the first "twice", and login expects the empty form at position 3.
    iAccounts = {Client(QStringLiteral("salted"), QStringLiteral("right"), -1),
                 LegacyClient(QStringLiteral("older"), QStringLiteral("right")),
                 LegacyClient(QString(), QString()),
                 LegacyClient(QStringLiteral("emptyform"), QStringLiteral("pw142")),
                 LegacyClient(QStringLiteral("twice"), QStringLiteral("first")),
                 Client(QStringLiteral("twice"), QStringLiteral("second"), -1)};
}

void TestAuthenticationManager::init()
{
    iHome = std::make_unique<QTemporaryDir>();
    QVERIFY(iHome->isValid());
    // HOME has to be set before a test constructs its SettingsManager, which settles the file's
    // path in its constructor. Replacing iHome also removes the previous directory.
    qputenv("HOME", iHome->path().toLocal8Bit());
}

void TestAuthenticationManager::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    // The index of the account whose stored form becomes salted, or -1.
    QTest::addColumn<int>("upgraded");

    QTest::newRow("salted form, right password") << "salted"
                                                 << "right" << true << -1;
    QTest::newRow("salted form, wrong password") << "salted"
                                                 << "wrong" << false << -1;
    QTest::newRow("older form, right password, upgraded") << "older"
                                                          << "right" << true << 1;
    QTest::newRow("older form, wrong password, kept") << "older"
                                                      << "wrong" << false << -1;
    QTest::newRow("user name in other letter case") << "Salted"
                                                    << "right" << false << -1;
    QTest::newRow("unknown user") << "nobody"
                                  << "right" << false << -1;
    // The account at position 2 has an empty name and the form of an empty password, so this login
    // would match it if empty names were not refused.
    QTest::newRow("empty user name") << ""
                                     << "" << false << -1;
    // The digest of "pw142" starts with a zero byte, so its older form is empty.
    QTest::newRow("empty stored form") << "emptyform"
                                       << "pw142" << false << -1;
    // Both "twice" accounts must be tried: "second" fits only position 5, so a search that stopped
    // at the first matching name would fail here. That account is salted already, hence no
    // upgrade.
    QTest::newRow("same name, password of the later account") << "twice"
                                                              << "second" << true << -1;
    // "first" fits position 4, which has the older form, so exactly that account is upgraded and
    // its namesake stays as it was.
    QTest::newRow("same name, password of the earlier account") << "twice"
                                                                << "first" << true << 4;
}

void TestAuthenticationManager::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(int, upgraded);

    SettingsManager settings;
    for (const Client& account : std::as_const(iAccounts))
        settings.AddClient(account);
    // Confirms what the "empty stored form" row relies on; with a form that is not empty the row
    // would check something else.
    QVERIFY(settings.Clients().at(3).Password().isEmpty());
    // Clients() returns a reference to the live list, so the state before the login has to be
    // copied.
    const QList<Client> before = settings.Clients();

    AuthenticationManager authentication(settings);
    QSignalSpy updated(&settings, &SettingsManager::ClientUpdated);
    QCOMPARE(authentication.AuthenticateUser(user, password), accepted);

    // The new form is derived off the calling thread and stored when done.
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), upgraded < 0 ? 0 : 1, 10000);
    for (int i = 0; i < before.size(); ++i) {
        const Client& now = settings.Clients().at(i);
        QCOMPARE(now.Username(), before.at(i).Username());
        QCOMPARE(now.Id(), before.at(i).Id());
        // Apart from the upgraded account, each must keep its form unchanged, which also shows
        // that a failed login rewrites nothing.
        if (i != upgraded) {
            QCOMPARE(now.Password(), before.at(i).Password());
            continue;
        }
        QVERIFY(!now.HasLegacyPasswordForm());
        QVERIFY(now.IsPasswordEqual(password));
    }
    // A second login takes the same answer, now against the salted form.
    QCOMPARE(authentication.AuthenticateUser(user, password), accepted);
    // The count must not grow, because the account is salted by now and the second login has
    // nothing left to upgrade.
    QCOMPARE(updated.count(), upgraded < 0 ? 0 : 1);
}

void TestAuthenticationManager::upgradedFormIsStored()
{
    SettingsManager settings;
    settings.AddClient(LegacyClient(QStringLiteral("older"), QStringLiteral("right")));
    AuthenticationManager authentication(settings);
    // The file must hold the older form before the login, or the wait below would prove nothing.
    QVERIFY(StoredClient(SettingsFile(), 0).HasLegacyPasswordForm());

    QVERIFY(authentication.AuthenticateUser(QStringLiteral("older"), QStringLiteral("right")));

    // Each attempt copies and reads the file again, so this passes only once the upgrade has
    // reached the disk.
    QTRY_VERIFY_WITH_TIMEOUT(!StoredClient(SettingsFile(), 0).HasLegacyPasswordForm(), 10000);
    const Client stored = StoredClient(SettingsFile(), 0);
    QCOMPARE(stored.Username(), QStringLiteral("older"));
    QVERIFY(stored.Password().startsWith(QStringLiteral("pbkdf2-sha256$")));
    QVERIFY(stored.IsPasswordEqual(QStringLiteral("right")));
    QVERIFY(!stored.IsPasswordEqual(QStringLiteral("wrong")));
}

void TestAuthenticationManager::followsAccountChanges()
{
    SettingsManager settings;
    settings.AddClient(Client(QStringLiteral("ann"), QStringLiteral("a"), -1));
    AuthenticationManager authentication(settings);

    settings.AddClient(Client(QStringLiteral("bob"), QStringLiteral("b"), -1));
    QVERIFY(authentication.AuthenticateUser(QStringLiteral("bob"), QStringLiteral("b")));

    // The copy keeps the account's id, by which UpdateClient finds the record, and its password
    // form, so "b" must still work under the new name.
    Client renamed = settings.Clients().at(1);
    renamed.SetUsername(QStringLiteral("robert"));
    settings.UpdateClient(renamed);
    QVERIFY(!authentication.AuthenticateUser(QStringLiteral("bob"), QStringLiteral("b")));
    QVERIFY(authentication.AuthenticateUser(QStringLiteral("robert"), QStringLiteral("b")));

    // Changes for ids that the store does not hold leave the accounts alone.
    settings.UpdateClient(Client(QStringLiteral("ann"), QStringLiteral("other"), 99));
    // The two accounts have ids 1 and 2, so 99 is unknown. The store still emits its signals, and
    // the one above carries the name "ann" with another password, which must not replace the real
    // account.
    settings.RemoveClient(99);
    QVERIFY(authentication.AuthenticateUser(QStringLiteral("ann"), QStringLiteral("a")));

    settings.RemoveClient(settings.Clients().at(0).Id());
    QVERIFY(!authentication.AuthenticateUser(QStringLiteral("ann"), QStringLiteral("a")));
    // Removing the first account moves this one to the front of the list; it must still be found.
    QVERIFY(authentication.AuthenticateUser(QStringLiteral("robert"), QStringLiteral("b")));
}

void TestAuthenticationManager::everyAddressPasses()
{
    SettingsManager settings;
    AuthenticationManager authentication(settings);
    QSignalSpy passed(&authentication, &AuthenticationManager::Passed);
    QSignalSpy blocked(&authentication, &AuthenticationManager::Blocked);

    // One loopback and one outside address are tried, with no accounts stored, so neither origin
    // nor accounts may decide the result.
    QVERIFY(authentication.AuthenticateConnection(QHostAddress(QStringLiteral("127.0.0.1"))));
    QVERIFY(authentication.AuthenticateConnection(QHostAddress(QStringLiteral("203.0.113.9"))));
    QCOMPARE(passed.count(), 2);
    QCOMPARE(blocked.count(), 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // SettingsFile repeats this name with a leading dot, so the two must be changed together.
    QCoreApplication::setApplicationName(QStringLiteral("Corvantelix"));
    TestAuthenticationManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_authenticationmanager.moc"
