/*
 * Runs one Application against an AdminNode and checks how many MainWindow objects exist after
 * menu and tray actions. Both objects are made once and shared by all tests, so each test starts
 * with the window that the one before left and must itself leave exactly one. Windows go through
 * deferred deletion, so a test calls settle() before it counts on one being gone. QPointer copies
 * show whether a particular window has died.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include "application.h"
#include "mainwindow.h"
#include "testsupport/adminnode.h"

namespace {
// Hidden windows count too, and so does one whose deletion is still pending, until settle() has
// run.
QList<MainWindow*> mainWindows()
{
    QList<MainWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget))
            windows << window;
    return windows;
}
} // namespace

// The tray shell's bookkeeping of its one main window, driven through its
// menu entries and the tray icon's activation reasons.
class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsWithOneWindowShown();
    void onlyASingleClickTogglesTheWindow_data();
    void onlyASingleClickTogglesTheWindow();
    void openWhileOpenMakesNoSecondWindow();
    void aWindowOpenedBeforeTheMinimisedOneIsGoneStaysRecorded();

private:
    // Returns null when no entry has the text, so a test that triggers the result at once relies
    // on the entry being there.
    QAction* action(const QString& aText) const
    {
        for (QAction* action : iShell->findChildren<QAction*>())
            if (action->text() == aText)
                return action;
        return nullptr;
    }
    // The slot is called by its name, so renaming it still compiles and fails only here, at run
    // time. A failed QVERIFY leaves just this helper, not the test that called it.
    void activate(QSystemTrayIcon::ActivationReason aReason)
    {
        QVERIFY(QMetaObject::invokeMethod(iShell, "HandleActivate",
                                          Q_ARG(QSystemTrayIcon::ActivationReason, aReason)));
    }
    // Lets deleteLater() run.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    AdminNode* iNode = nullptr;
    Application* iShell = nullptr;
};

void TestApplication::initTestCase()
{
    // The node is there before the shell starts and is deleted after it, so the shell never runs
    // without it.
    iNode = new AdminNode(false);
    iShell = new Application();
}

void TestApplication::cleanupTestCase()
{
    QPointer<MainWindow> window = mainWindows().value(0);
    delete iShell;
    // The shell takes its window with it.
    QVERIFY(window.isNull());
    QCOMPARE(mainWindows().size(), 0);
    delete iNode;
}

void TestApplication::startsWithOneWindowShown()
{
    QCOMPARE(mainWindows().size(), 1);
    QVERIFY(mainWindows().first()->isVisible());
    QVERIFY(action(QStringLiteral("Open")));
    QVERIFY(action(QStringLiteral("Exit Corvantelix")));
}

void TestApplication::onlyASingleClickTogglesTheWindow_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

// With a single click the first activation removes the window (1 to 0) and the second makes
// another (0 to 1). With the other reasons the count stays 1 both times. Either way one window is
// left for the next row.
void TestApplication::onlyASingleClickTogglesTheWindow()
{
    QFETCH(int, reason);
    QFETCH(bool, toggles);
    QCOMPARE(mainWindows().size(), 1);
    QPointer<MainWindow> first = mainWindows().first();

    activate(QSystemTrayIcon::ActivationReason(reason));
    settle();
    QCOMPARE(first.isNull(), toggles);
    QCOMPARE(mainWindows().size(), toggles ? 0 : 1);

    activate(QSystemTrayIcon::ActivationReason(reason));
    settle();
    // A second single click opens a new window.
    QCOMPARE(mainWindows().size(), 1);
    // After a toggle the pointer is null, so the new window differs from it even if it was
    // allocated at the old address.
    QCOMPARE(mainWindows().first() == first.data(), !toggles);
    QVERIFY(mainWindows().first()->isVisible());
}

// A hidden window still counts as open: the entry shows the same object again.
void TestApplication::openWhileOpenMakesNoSecondWindow()
{
    MainWindow* window = mainWindows().value(0);
    QVERIFY(window);
    window->hide();
    action(QStringLiteral("Open"))->trigger();
    QCOMPARE(mainWindows().size(), 1);
    QCOMPARE(mainWindows().first(), window);
    QVERIFY(window->isVisible());
}

// Two windows overlap here for a while. When the old one is finally destroyed, the shell must not
// drop its record of the newer one, or the later "Open" would make a second window and the click
// would not remove the first.
void TestApplication::aWindowOpenedBeforeTheMinimisedOneIsGoneStaysRecorded()
{
    QPointer<MainWindow> old = mainWindows().value(0);
    QVERIFY(old);
    old->setWindowState(Qt::WindowMinimized);
    // Deleted later: it is still there, and "Open" makes a new window beside it.
    QVERIFY(old);
    action(QStringLiteral("Open"))->trigger();
    QCOMPARE(mainWindows().size(), 2);
    settle();
    QVERIFY(old.isNull());
    QCOMPARE(mainWindows().size(), 1);
    QPointer<MainWindow> fresh = mainWindows().first();
    // The shell still knows the new window: "Open" shows it, a click removes it.
    action(QStringLiteral("Open"))->trigger();
    QCOMPARE(mainWindows().size(), 1);
    activate(QSystemTrayIcon::Trigger);
    settle();
    QVERIFY(fresh.isNull());
    // Opens a window again, since cleanupTestCase() and any test that runs later expect one.
    activate(QSystemTrayIcon::Trigger);
    QCOMPARE(mainWindows().size(), 1);
}

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
