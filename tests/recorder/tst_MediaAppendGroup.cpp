#include "SuiteMain.h"
#include "recorder/MediaAppendGroup.h"

#include <QCoroTask>
#include <QTest>

#include <thread>

using namespace murlane;

// The counter of segment appends in flight that the save waits on.
class tst_MediaAppendGroup : public QObject {
    Q_OBJECT

    static QCoro::Task<> wait(std::shared_ptr<MediaAppendGroup> group, bool* done) {
        co_await group->waitUntilEmpty();
        *done = true;
    }

private Q_SLOTS:
    void anEmptyGroupIsDrainedAtOnce() {
        auto group = std::make_shared<MediaAppendGroup>();
        bool done = false;
        wait(group, &done);
        QVERIFY(done);
    }

    void theWaitEndsWithTheLastLeave_data() {
        QTest::addColumn<int>("entries");
        QTest::newRow("one") << 1;
        QTest::newRow("many, entered on other threads") << 40;
    }
    void theWaitEndsWithTheLastLeave() {
        QFETCH(int, entries);
        auto group = std::make_shared<MediaAppendGroup>();
        // Entered where segments are delivered, off the GUI thread.
        std::vector<std::thread> deliveries;
        for (int i = 0; i < entries; ++i)
            deliveries.emplace_back([group] { group->enter(); });
        for (std::thread& thread : deliveries)
            thread.join();
        QCOMPARE(group->count(), entries);

        bool done = false;
        wait(group, &done);
        for (int i = 0; i < entries - 1; ++i)
            group->leave();
        QTest::qWait(20);
        QVERIFY(!done);
        group->leave();
        // The waiter resumes on a later turn, not inside the last append.
        QVERIFY(!done);
        QTRY_VERIFY(done);
        QCOMPARE(group->count(), 0);
    }

    void anEntryDuringTheWakeUpIsWaitedFor() {
        auto group = std::make_shared<MediaAppendGroup>();
        group->enter();
        bool done = false;
        wait(group, &done);
        group->leave();
        // A late segment arrives before the waiter runs: it is part of the wait.
        group->enter();
        QTest::qWait(20);
        QVERIFY(!done);
        group->leave();
        QTRY_VERIFY(done);
    }
};

MURLANE_TEST_MAIN(tst_MediaAppendGroup)
#include "tst_MediaAppendGroup.moc"
