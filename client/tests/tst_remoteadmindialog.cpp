/*
 * Checks the dialog that asks for the address, port, token and certificate of a remote server. The
 * tests fill its child widgets, found by object name, and read the values back through the
 * dialog's getters. Renaming a widget in the form therefore breaks them at run time. They cover
 * the default values, Ok and Cancel, the port range, trimming of the texts and masking of the
 * token.
 */
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "remoteadmindialog.h"

class TestRemoteAdminDialog : public QObject
{
    Q_OBJECT

private slots:
    void okWithoutChangesGivesTheDefaults();
    void cancelRejects();
    void portStaysInRange_data();
    void portStaysInRange();
    void textsComeBackAsTyped_data();
    void textsComeBackAsTyped();
    void tokenIsMasked();
};

namespace {
// Returns null when the button box is missing, so callers check the result before they click.
QPushButton* button(RemoteAdminDialog& aDialog, QDialogButtonBox::StandardButton aWhich)
{
    auto* box = aDialog.findChild<QDialogButtonBox*>(QStringLiteral("okButton"));
    return box ? box->button(aWhich) : nullptr;
}

// Sends key presses, as a user would, where setText would skip the key handling. A failed check
// leaves only this function, not the test that called it.
void type(RemoteAdminDialog& aDialog, const char* aEditName, const QString& aText)
{
    auto* edit = aDialog.findChild<QLineEdit*>(QLatin1String(aEditName));
    QVERIFY(edit);
    // Some fields start with text, such as localhost in the address, and the keys would otherwise
    // add to it.
    edit->clear();
    QTest::keyClicks(edit, aText);
}
} // namespace

void TestRemoteAdminDialog::okWithoutChangesGivesTheDefaults()
{
    RemoteAdminDialog dialog;
    // open() shows the dialog and returns at once, so the test can go on to click. exec() would
    // block here.
    dialog.open();
    QPushButton* ok = button(dialog, QDialogButtonBox::Ok);
    QVERIFY(ok);
    ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.address(), QStringLiteral("localhost"));
    QCOMPARE(dialog.port(), 26000);
    QCOMPARE(dialog.token(), QString());
    QCOMPARE(dialog.certificateSha256(), QString());
}

void TestRemoteAdminDialog::cancelRejects()
{
    RemoteAdminDialog dialog;
    dialog.open();
    QPushButton* cancel = button(dialog, QDialogButtonBox::Cancel);
    QVERIFY(cancel);
    cancel->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void TestRemoteAdminDialog::portStaysInRange_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("port");
    // Zero is accepted as it stands and not replaced by the default port.
    QTest::newRow("zero is a value") << 0 << 0;
    QTest::newRow("highest port") << 65535 << 65535;
    // The spin box limits what it is given to its range: 70000 becomes 65535 and -1 becomes 0.
    QTest::newRow("above the range") << 70000 << 65535;
    QTest::newRow("below the range") << -1 << 0;
}

void TestRemoteAdminDialog::portStaysInRange()
{
    QFETCH(int, set);
    QFETCH(int, port);
    RemoteAdminDialog dialog;
    auto* spinBox = dialog.findChild<QSpinBox*>(QStringLiteral("portSpinBox"));
    QVERIFY(spinBox);
    spinBox->setValue(set);
    QCOMPARE(dialog.port(), port);
}

void TestRemoteAdminDialog::textsComeBackAsTyped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("expectedToken");
    // An emptied address stays empty and does not fall back to localhost.
    QTest::newRow("empty address") << "" << "t0ken" << "" << "t0ken";
    // The address keeps its outer spaces, while token and certificate lose theirs.
    QTest::newRow("address not trimmed") << " 10.0.0.2 " << "abc" << "AB:CD" << "abc";
    // Only the ends are trimmed, so the certificate " ab cd " comes back as "ab cd" with its inner
    // space.
    QTest::newRow("pasted token trimmed") << "host" << "  f00d \t" << " ab cd " << "f00d";
}

void TestRemoteAdminDialog::textsComeBackAsTyped()
{
    QFETCH(QString, address);
    QFETCH(QString, token);
    QFETCH(QString, certificate);
    QFETCH(QString, expectedToken);
    RemoteAdminDialog dialog;
    type(dialog, "addressLineEdit", address);
    type(dialog, "tokenLineEdit", token);
    type(dialog, "certificateLineEdit", certificate);
    QCOMPARE(dialog.address(), address);
    QCOMPARE(dialog.token(), expectedToken);
    QCOMPARE(dialog.certificateSha256(), certificate.trimmed());
}

void TestRemoteAdminDialog::tokenIsMasked()
{
    RemoteAdminDialog dialog;
    auto* token = dialog.findChild<QLineEdit*>(QStringLiteral("tokenLineEdit"));
    QVERIFY(token);
    // Password mode changes only what is drawn. The token() getter still returns the plain text,
    // as the tests above rely on.
    QCOMPARE(token->echoMode(), QLineEdit::Password);
    auto* certificate = dialog.findChild<QLineEdit*>(QStringLiteral("certificateLineEdit"));
    QVERIFY(certificate);
    QCOMPARE(certificate->echoMode(), QLineEdit::Normal);
}

QTEST_MAIN(TestRemoteAdminDialog)
#include "tst_remoteadmindialog.moc"
