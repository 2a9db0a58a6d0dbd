/*
 * Checks a serial job queue from outside: order, mutual exclusion, nested calls, closing, timers
 * and self-destruction, then the tick conversions and monotonicity of the host clock. Jobs capture
 * test locals by reference, so a test must not return while one can still run. Several tests send
 * an empty sync through the queue as a barrier before reading what jobs wrote; others poll atomics
 * with a timeout. The data-driven tests take their rows from the slot of the same name ending in
 * _data.
 */
#include "SuiteMain.h"
#include "capture/HostClock.h"
#include "capture/SerialQueue.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace murlane;
using namespace std::chrono_literals;

class TestSerialQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsJobsInOrderOnOneNamedThread() {
        SerialQueue queue(QStringLiteral("screenrec.segment.delivery"));
        std::vector<int> order;
        std::thread::id first;
        bool oneThread = true;
        QByteArray threadName;
        for (int i = 0; i < 200; ++i) {
            // The index is captured by value because the loop variable has moved on by the time a
            // job runs; the rest is shared by reference.
            queue.async([&, i] {
                if (i == 0) {
                    first = std::this_thread::get_id();
                    char name[32] = {};
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    threadName = name;
                }
                oneThread = oneThread && std::this_thread::get_id() == first && queue.isCurrent();
                order.push_back(i);
            });
        }
        // This sync returns after the 200 jobs queued ahead of it, which is why the plain vector,
        // thread id and flag can be read below without a lock.
        QVERIFY(queue.sync([] {}));
        QCOMPARE(order.size(), size_t(200));
        for (int i = 0; i < 200; ++i)
            QCOMPARE(order[size_t(i)], i);
        QVERIFY(oneThread);
        QVERIFY(first != std::this_thread::get_id());
        QVERIFY(!queue.isCurrent());
        // Thread names are limited to 15 bytes.
        QCOMPARE(threadName, QByteArray("screenrec.segme"));
    }

    void jobsFromManyThreadsNeverOverlap() {
        SerialQueue queue(QStringLiteral("audiomixer.processing"));
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        // Deliberately not atomic: overlapping increments could lose updates and leave the total
        // short of 4 x 500 = 2000.
        int counter = 0;
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    queue.async([&] {
                        // fetch_add returns the value before the addition, so anything but 0 means
                        // another job is between its own add and subtract.
                        if (inside.fetch_add(1) != 0)
                            overlapped = true;
                        ++counter;
                        inside.fetch_sub(1);
                    });
                }
            });
        }
        // Producers are joined before the sync; otherwise the barrier could enter the queue ahead
        // of jobs still being submitted.
        for (auto& producer : producers)
            producer.join();
        queue.sync([] {});
        QCOMPARE(counter, 2000);
        QVERIFY(!overlapped);
    }

    void syncFromTheQueueItselfRunsInline() {
        SerialQueue queue(QStringLiteral("screenrec.writer"));
        bool innerRan = false;
        // The inner sync is called on the queue's own thread. If it queued its job and waited, it
        // would wait for the job it is running in and deadlock.
        bool outerRan = queue.sync([&] { innerRan = queue.sync([&] {}) && queue.isCurrent(); });
        QVERIFY(outerRan);
        QVERIFY(innerRan);
    }

    void shutdown_data() {
        QTest::addColumn<bool>("drain");
        QTest::addColumn<int>("expectedRun");
        QTest::addColumn<int>("expectedDropped");
        QTest::newRow("drain runs what was queued") << true << 10 << 0;
        QTest::newRow("drop runs the alternatives") << false << 0 << 10;
    }
    void shutdown() {
        QFETCH(bool, drain);
        QFETCH(int, expectedRun);
        QFETCH(int, expectedDropped);

        SerialQueue queue(QStringLiteral("screenrec.observers"));
        std::mutex gate;
        gate.lock();
        std::atomic<bool> held{false};
        queue.async([&] {
            held = true;
            std::lock_guard wait(gate); // holds the queue until released
        });
        // Once the first job is known to be running it no longer counts as pending, so the count
        // below is exactly the ten jobs added next.
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 10000);
        std::atomic<int> ran{0};
        std::atomic<int> dropped{0};
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++ran; }, [&] { ++dropped; });
        QCOMPARE(queue.pendingCount(), size_t(10));

        // Shutdown gets its own thread because this one must still open the gate: a call waiting
        // here for the held job would never return.
        std::thread stopper(
            [&] { queue.shutdown(drain ? SerialQueue::Shutdown::drain : SerialQueue::Shutdown::drop); });
        // The queue is let go only once the shutdown has begun, which shows
        // as a new job being turned away at once; a probe that was queued
        // before that touches none of the counts.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The flag is shared rather than a local because a probe queued before the
                // shutdown may have its alternative called after this lambda has returned.
                auto refused = std::make_shared<std::atomic<bool>>(false);
                queue.async([] {}, [refused] { *refused = true; });
                return refused->load();
            }(),
            60000);
        gate.unlock();
        stopper.join();
        QCOMPARE(ran.load(), expectedRun);
        QCOMPARE(dropped.load(), expectedDropped);

        // A closed queue runs nothing more; a job's alternative runs at once
        // on the caller, and sync reports that the job did not run.
        bool late = false;
        bool lateDropped = false;
        queue.async([&] { late = true; }, [&] { lateDropped = true; });
        QVERIFY(!late);
        QVERIFY(lateDropped);
        QVERIFY(!queue.sync([&] { late = true; }));
        QVERIFY(!late);
        queue.shutdown(SerialQueue::Shutdown::drop); // idempotent
    }

    void repeatingTimerRunsOnTheQueueUntilCancelled() {
        SerialQueue queue(QStringLiteral("audiomixer.processing"));
        std::atomic<int> ticks{0};
        std::atomic<bool> onQueue{true};
        const auto started = HostClock::now();
        std::atomic<std::int64_t> firstTick{0};
        const auto id = queue.startTimer(50ms, 10ms, [&] {
            // The time is stored before the count goes up, so a test that sees three ticks also
            // sees the first tick's time.
            if (ticks == 0)
                firstTick = HostClock::now();
            onQueue = onQueue && queue.isCurrent();
            ++ticks;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 10000);
        QVERIFY(onQueue);
        // The clock counts nanoseconds, so 50 ms is 50'000'000. The start was read before the
        // timer was set, so the difference cannot come out shorter than the delay.
        QVERIFY(firstTick - started >= 50'000'000);
        queue.cancelTimer(id);
        queue.sync([] {}); // a handler that had already started has ended now
        const int afterCancel = ticks;
        // Six periods of 10 ms, long enough for a timer that was still alive to tick again.
        QTest::qWait(60);
        QCOMPARE(ticks.load(), afterCancel);
    }

    void timerCanCancelItselfAndJobsStillRun() {
        SerialQueue queue(QStringLiteral("audiomixer.processing"));
        std::atomic<int> ticks{0};
        SerialQueue::TimerId id = 0;
        std::atomic<bool> idSet{false};
        id = queue.startTimer(0ms, 1ms, [&] {
            // With no delay the handler can run before startTimer's result has been stored.
            // Spinning on the atomic flag makes the plain id safe to read in the cancel below.
            while (!idSet) {
            }
            ++ticks;
            queue.cancelTimer(id);
        });
        idSet = true;
        QTRY_VERIFY_WITH_TIMEOUT(ticks == 1, 10000);
        int jobs = 0;
        for (int i = 0; i < 5; ++i)
            queue.async([&] { ++jobs; });
        queue.sync([] {});
        QTest::qWait(20);
        QCOMPARE(ticks.load(), 1);
        QCOMPARE(jobs, 5);
    }

    void destroyedFromItsOwnJob() {
        auto* queue = new SerialQueue(QStringLiteral("screenrec.capture.control"));
        std::atomic<bool> done{false};
        queue->async([&] {
            // The destructor runs on the queue's own thread, so it cannot wait for this job to
            // end. The capture of the flag is used after the delete, so the closure has to outlive
            // the queue object.
            delete queue;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    }

    // At 48000 ticks a second one tick lasts 20833.3 ns and half a tick 10416.7 ns, so 10416
    // rounds to 0 and 10417 to 1.
    void hostClockConversions_data() {
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<qint64>("ticks");
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("one second") << qint64(1'000'000'000) << qint64(48000);
        QTest::newRow("just under half a tick") << qint64(10'416) << qint64(0);
        QTest::newRow("just over half a tick") << qint64(10'417) << qint64(1);
        QTest::newRow("negative, away from zero") << qint64(-10'417) << qint64(-1);
        QTest::newRow("ten hours") << qint64(36'000'000'000'000) << qint64(1'728'000'000);
    }
    void hostClockConversions() {
        QFETCH(qint64, nanoseconds);
        QFETCH(qint64, ticks);
        QCOMPARE(HostClock::toTicks(nanoseconds, 48000), ticks);
        // Ticks must survive the trip through whole nanoseconds: 1 tick becomes about 20833 ns,
        // which rounds back to 1.
        QCOMPARE(HostClock::toTicks(HostClock::fromTicks(ticks, 48000), 48000), ticks);
    }

    void hostClockIsMonotonic() {
        const auto a = HostClock::now();
        const auto b = HostClock::now();
        QVERIFY(a > 0);
        // Equal readings are allowed, since two calls in a row may fall on the same clock value.
        QVERIFY(b >= a);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSerialQueue)
#include "tst_SerialQueue.moc"
