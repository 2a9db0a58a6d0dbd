#include "SuiteMain.h"
#include "ui/panel/WindowState.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;

class TestWindowState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every store reaches the hook with the value now held, a repeated one
    // too; watchers hear only real changes.
    void storesCallTheHook_data() {
        QTest::addColumn<QList<bool>>("stores");
        QTest::addColumn<int>("changes");
        QTest::newRow("collapse") << QList<bool>{true} << 1;
        QTest::newRow("same value twice") << QList<bool>{true, true} << 1;
        QTest::newRow("expanded stays expanded") << QList<bool>{false} << 0;
        QTest::newRow("there and back") << QList<bool>{true, false} << 2;
    }
    void storesCallTheHook() {
        QFETCH(QList<bool>, stores);
        QFETCH(int, changes);
        WindowState state;
        QList<bool> calls;
        QList<bool> seenByHook;
        state.setOnCollapseChange([&](bool value) {
            calls.append(value);
            // The watchers' view is already the new one when the hook runs.
            seenByHook.append(state.isCollapsed());
        });
        QSignalSpy changed(&state, &WindowState::isCollapsedChanged);
        for (bool value : stores)
            state.setCollapsed(value);
        QCOMPARE(calls, stores);
        QCOMPARE(seenByHook, stores);
        QCOMPARE(changed.size(), changes);
        QCOMPARE(state.isCollapsed(), stores.last());
    }

    // Two presses of the chevron: back where it started, the hook called
    // once per press, first with true.
    void togglesTwice() {
        WindowState state;
        QList<bool> calls;
        state.onCollapseChange = [&](bool value) {
            calls.append(value);
        };
        state.toggleCollapsed();
        QVERIFY(state.isCollapsed());
        state.toggleCollapsed();
        QVERIFY(!state.isCollapsed());
        QCOMPARE(calls, (QList<bool>{true, false}));
    }

    // The ready update's version: watchers hear it arrive and go, never a
    // repeat.
    void readyUpdateVersion() {
        WindowState state;
        QSignalSpy changed(&state, &WindowState::readyUpdateChanged);
        QVERIFY(!state.hasReadyUpdate());
        state.setReadyUpdateVersion(QStringLiteral("2.0.1"));
        state.setReadyUpdateVersion(QStringLiteral("2.0.1"));
        QVERIFY(state.hasReadyUpdate());
        QCOMPARE(state.readyUpdateVersion(), QStringLiteral("2.0.1"));
        QCOMPARE(changed.size(), 1);
        state.setReadyUpdateVersion(QString());
        QVERIFY(!state.hasReadyUpdate());
        QCOMPARE(changed.size(), 2);
    }

    // The side panel's flag: watchers hear each change, never a repeat.
    void showPanelAnnouncesChanges() {
        WindowState state;
        QSignalSpy changed(&state, &WindowState::showPanelChanged);
        QVERIFY(!state.showPanel());
        state.setShowPanel(true);
        state.setShowPanel(true);
        QVERIFY(state.showPanel());
        QCOMPARE(changed.size(), 1);
        state.setShowPanel(false);
        QVERIFY(!state.showPanel());
        QCOMPARE(changed.size(), 2);
    }

    void noHookOnlyStores() {
        WindowState state;
        state.setCollapsed(true);
        QVERIFY(state.isCollapsed());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestWindowState)
#include "tst_WindowState.moc"
