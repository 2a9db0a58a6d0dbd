/*
 * Checks the retry loop for uploads and the classifier that tells which errors deserve another
 * attempt. The loop tests hand withRetry a coroutine that fails on cue and a ManualRetryTiming, so
 * long waits and slow attempts pass on a simulated clock. runLoop gathers the attempt count, the
 * result and the failure into a Run, and statusOf boils the failure down to a number that QCOMPARE
 * can check. Qt Test calls the private slots one after another and runs a slot once per row if
 * another slot has its name plus _data.
 */
#include "ManualRetryTiming.h"

#include "cloud/r2/R2ServiceError.h"
#include "cloud/r2/XmlParseError.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QTest>

#include "SuiteMain.h"
#include "WaitForTask.h"

#include <functional>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

using ErrorFactory = std::function<void()>;

// Gives an empty pointer if raise returns normally. Unlike in runLoop, an empty factory is not a
// success here: calling it throws std::bad_function_call, which is captured like any other error.
std::exception_ptr capture(const ErrorFactory& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// Runs the loop around attempts that fail with the given errors in turn
// (an empty factory succeeds with the attempt's number).
struct Run {
    // Raised before the attempt can throw, so failed attempts are counted too.
    int attempts = 0;
    int result = 0;
    // Null if the loop returned a value; result is meaningful only then.
    std::exception_ptr failure;
};

// The last entry of failures repeats for later attempts: {status(503)} fails for good, while
// {status(503), {}} fails once and then succeeds. attemptDuration is charged to the clock on every
// attempt, so it eats into the profile's budget.
Run runLoop(RetryProfile profile, const std::shared_ptr<ManualRetryTiming>& clock,
            QList<ErrorFactory> failures, CancellationToken token = {},
            std::chrono::milliseconds attemptDuration = 0ms) {
    Run run;
    // A coroutine lambda reaches its captures through the closure object, so the closure must
    // outlive the attempts. Held in this local, it lives until the loop has ended.
    const std::function<QCoro::Task<int>()> attempt = [&]() -> QCoro::Task<int> {
        const int number = ++run.attempts;
        clock->clock.advance(attemptDuration);
        // With four entries, attempt 2 takes index 1 and attempt 6 stays at index 3. An empty list
        // gives -1, which the check below lets through as a success.
        const qsizetype index = std::min<qsizetype>(number - 1, failures.size() - 1);
        if (index >= 0 && failures.at(index))
            failures.at(index)();
        co_return number;
    };
    // The exception is kept instead of passed on, so that a test can still compare attempts and
    // waits after a failure.
    try {
        run.result = clock->run(withRetry<int>(profile, clock->timing(), token, attempt));
    } catch (...) {
        run.failure = std::current_exception();
    }
    return run;
}

// Nothing is thrown until the factory is called. The code is captured by value because the factory
// outlives this call.
ErrorFactory status(int code) {
    return [code] {
        throw MurlaneError::requestFailed(code, QStringLiteral("status %1").arg(code));
    };
}

// Errors without a status get negative numbers, which cannot be mistaken for an HTTP status or for
// the 0 of an invalid response: -1 is a cancelled transport, -2 another transport failure, -3 an
// unknown type. The pointer must not be null, since rethrowing a null one is undefined.
int statusOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MurlaneError& error) {
        return error.status();
    } catch (const R2ServiceError& error) {
        return error.status();
    } catch (const TransportError& error) {
        return error.failure() == TransportFailure::cancelled ? -1 : -2;
    } catch (...) {
        return -3;
    }
}

} // namespace

// Lets the data tables carry a column of factories. The macro specializes a Qt template, so it has
// to stand outside the namespaces.
Q_DECLARE_METATYPE(ErrorFactory)

class TestUploadRetryPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on the edges of the rule: 599 is still retried and 600 is not, and of the 4xx
    // codes listed just 408 and 429 are. The R2 rows show that the other error type with a status
    // is judged alike.
    void classifier_data() {
        QTest::addColumn<ErrorFactory>("raise");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("408") << status(408) << true;
        QTest::newRow("429") << status(429) << true;
        QTest::newRow("500") << status(500) << true;
        QTest::newRow("599") << status(599) << true;
        QTest::newRow("400") << status(400) << false;
        QTest::newRow("404") << status(404) << false;
        QTest::newRow("600") << status(600) << false;
        QTest::newRow("invalid response")
            << ErrorFactory([] { throw MurlaneError::invalidResponse(QStringLiteral("x")); }) << false;
        QTest::newRow("R2 429") << ErrorFactory([] { throw R2ServiceError(429, std::nullopt, QString()); })
                                << true;
        QTest::newRow("R2 503") << ErrorFactory([] {
            throw R2ServiceError(503, QStringLiteral("SlowDown"), {});
        }) << true;
        QTest::newRow("R2 404") << ErrorFactory([] { throw R2ServiceError(404, std::nullopt, QString()); })
                                << false;
        // A cancelled transfer is not retryable, because another attempt would restart the very
        // work that the cancellation was meant to stop.
        const QList<std::pair<TransportFailure, bool>> transport{
            {TransportFailure::hostNotFound, true},   {TransportFailure::connectionRefused, true},
            {TransportFailure::connectionLost, true}, {TransportFailure::timedOut, true},
            {TransportFailure::notConnected, true},   {TransportFailure::tlsFailure, false},
            {TransportFailure::cancelled, false},     {TransportFailure::other, false},
        };
        for (const auto& [failure, retryable] : transport) {
            QTest::newRow(qPrintable(QStringLiteral("transport ") + transportFailureName(failure)))
                << ErrorFactory([failure] { throw TransportError(failure, QStringLiteral("x")); })
                << retryable;
        }
        QTest::newRow("XML") << ErrorFactory([] { throw XmlParseError(QStringLiteral("bad"), 1, 1); })
                             << false;
        QTest::newRow("JSON") << ErrorFactory([] {
            throw JsonDecodeError(QStringLiteral("k"), QStringLiteral("r"));
        }) << false;
        QTest::newRow("other") << ErrorFactory([] { throw std::runtime_error("x"); }) << false;
    }
    void classifier() {
        QFETCH(ErrorFactory, raise);
        QFETCH(bool, retryable);
        QCOMPARE(isRetryableUploadError(capture(raise)), retryable);
    }

    // The position picks a point in the interval from 0.75 to 1.25, so factor is 0.75 + 0.5 *
    // jitterPosition.
    void waitsGrowAndAreJittered_data() {
        QTest::addColumn<double>("jitterPosition");
        QTest::addColumn<double>("factor");
        QTest::newRow("low end") << 0.0 << 0.75;
        QTest::newRow("middle") << 0.5 << 1.0;
        QTest::newRow("high end") << 1.0 << 1.25;
    }
    // Three failures and a success give four attempts with three waits between them. At the low
    // end the waits are 375, 750 and 1500 ms, at the high end 625, 1250 and 2500 ms.
    void waitsGrowAndAreJittered() {
        QFETCH(double, jitterPosition);
        QFETCH(double, factor);
        auto clock = std::make_shared<ManualRetryTiming>();
        clock->jitterPosition = jitterPosition;
        const Run run = runLoop(RetryProfile::part(), clock, {status(503), status(503), status(503), {}});
        QVERIFY(!run.failure);
        QCOMPARE(run.attempts, 4);
        QCOMPARE(run.result, 4);
        const QList<double> base{0.5, 1.0, 2.0};
        QCOMPARE(clock->waits().size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(clock->waits().at(i),
                     std::chrono::milliseconds(qint64(std::llround(base.at(i) * factor * 1000))));
        for (const auto& interval : clock->jitterIntervals)
            QCOMPARE(interval, std::make_pair(0.75, 1.25));
    }

    // The delay doubles from 500 ms up to a cap. The fifth would be 8000 ms in both profiles,
    // which is just the cap for part but is cut to 5000 ms for control.
    void baseDelaysOfBothProfiles() {
        QList<qint64> part;
        QList<qint64> control;
        for (int attempt = 1; attempt <= 6; ++attempt) {
            part.append(RetryProfile::part().baseDelay(attempt).count());
            control.append(RetryProfile::control().baseDelay(attempt).count());
        }
        QCOMPARE(part, (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000}));
        QCOMPARE(control, (QList<qint64>{500, 1000, 2000, 4000, 5000, 5000}));
        // Doubling 39 times without the cap would far exceed the range of a 32-bit number, so a
        // late attempt must still give the cap.
        QCOMPARE(RetryProfile::part().baseDelay(40).count(), 8000);
    }

    void notRetryableEndsAtOnce_data() {
        QTest::addColumn<ErrorFactory>("raise");
        QTest::addColumn<int>("status");
        QTest::newRow("400") << status(400) << 400;
        QTest::newRow("invalid response")
            << ErrorFactory([] { throw MurlaneError::invalidResponse(QStringLiteral("x")); }) << 0;
        QTest::newRow("R2 404") << ErrorFactory([] { throw R2ServiceError(404, std::nullopt, QString()); })
                                << 404;
        QTest::newRow("cancelled transport") << ErrorFactory([] { throw TransportError::cancelled(); }) << -1;
        QTest::newRow("bad URL") << ErrorFactory([] {
            throw TransportError(TransportFailure::other, QStringLiteral("bad URL"));
        }) << -2;
    }
    void notRetryableEndsAtOnce() {
        QFETCH(ErrorFactory, raise);
        QFETCH(int, status);
        auto clock = std::make_shared<ManualRetryTiming>();
        // A second attempt would succeed, so a failure here also proves that none was made.
        const Run run = runLoop(RetryProfile::part(), clock, {raise, {}});
        QVERIFY(run.failure);
        QCOMPARE(run.attempts, 1);
        QCOMPARE(statusOf(run.failure), status);
        QVERIFY(clock->waits().isEmpty());
    }

    void retryableTransportFailuresRetried() {
        auto clock = std::make_shared<ManualRetryTiming>();
        const Run run =
            runLoop(RetryProfile::control(), clock,
                    {[] { throw TransportError(TransportFailure::timedOut, QStringLiteral("t")); },
                     [] { throw TransportError(TransportFailure::connectionLost, QStringLiteral("l")); },
                     {}});
        QVERIFY(!run.failure);
        QCOMPARE(run.attempts, 3);
    }

    void attemptLimit_data() {
        QTest::addColumn<bool>("partProfile");
        QTest::addColumn<int>("limit");
        QTest::newRow("part: 30") << true << 30;
        QTest::newRow("control: 6") << false << 6;
    }
    // At the low end of the jitter, the 29 waits of the part profile are 375, 750, 1500 and 3000
    // ms and then 25 times 6000 ms, about 155.6 s in all. The five waits of the control profile
    // come to 9.375 s and need no halted uptime.
    void attemptLimit() {
        QFETCH(bool, partProfile);
        QFETCH(int, limit);
        auto clock = std::make_shared<ManualRetryTiming>();
        // The part profile's waits alone would outlast its budget; an uptime
        // that stands still during the waits leaves budget over at the end.
        clock->jitterPosition = 0.0;
        clock->uptimeStandsStill = partProfile;
        const RetryProfile profile = partProfile ? RetryProfile::part() : RetryProfile::control();
        const Run run = runLoop(profile, clock, {status(503)});
        QCOMPARE(run.attempts, limit);
        QCOMPARE(statusOf(run.failure), 503);
        QCOMPARE(clock->waits().size(), limit - 1);
        // With budget left over, it must have been the attempt count that ended the loop.
        QVERIFY(clock->timing().uptime() < profile.budget);
    }

    void budgetCutsTheLastWait() {
        auto clock = std::make_shared<ManualRetryTiming>();
        // The first attempt uses 44.9 s of the 45 s budget: the wait is cut to 0.1 s.
        Run run;
        // runLoop would charge the same duration to both attempts; here just the first one takes
        // time.
        const std::function<QCoro::Task<int>()> attempt = [&]() -> QCoro::Task<int> {
            if (++run.attempts == 1) {
                clock->clock.advance(44900ms);
                throw MurlaneError::requestFailed(503, QStringLiteral("busy"));
            }
            throw MurlaneError::requestFailed(502, QStringLiteral("bad gateway"));
            // Not reached, but a co_return is what makes this lambda a coroutine, so that its
            // exceptions travel through the task.
            co_return 0;
        };
        try {
            clock->run(withRetry<int>(RetryProfile::control(), clock->timing(), {}, attempt));
        } catch (...) {
            run.failure = std::current_exception();
        }
        // Even the shortest jittered first wait would be 375 ms, so 100 ms can only be the rest of
        // the budget.
        QCOMPARE(clock->waits(), (QList<std::chrono::milliseconds>{100ms}));
        // The budget is used up after the second attempt: its error, no third attempt.
        QCOMPARE(run.attempts, 2);
        QCOMPARE(statusOf(run.failure), 502);
    }

    void budgetUsedUpEndsWithLastError() {
        auto clock = std::make_shared<ManualRetryTiming>();
        // A single attempt of 121 s outlasts the part profile's budget, so the loop ends without a
        // wait although a 500 is retryable.
        const Run run = runLoop(RetryProfile::part(), clock, {status(500)}, {}, 121s);
        QCOMPARE(run.attempts, 1);
        QCOMPARE(statusOf(run.failure), 500);
        QVERIFY(clock->waits().isEmpty());
    }

    void cancelledBeforeFirstAttempt() {
        auto clock = std::make_shared<ManualRetryTiming>();
        CancellationToken token;
        token.cancel();
        // The token is checked before the first attempt, and the loop reports the cancellation as
        // a transport error, hence the -1.
        const Run run = runLoop(RetryProfile::part(), clock, {{}}, token);
        QCOMPARE(run.attempts, 0);
        QCOMPARE(statusOf(run.failure), -1);
    }

    void cancelledDuringWait() {
        auto clock = std::make_shared<ManualRetryTiming>();
        CancellationToken token;
        // Waits are counted from 0, so the first one passes and leads to attempt 2. The token is
        // captured by value, yet cancelling the copy reaches the loop because copies share their
        // state; mutable is needed to call cancel on it.
        clock->interceptWait = [token](int index) mutable {
            if (index != 1)
                return false;
            token.cancel();
            return true;
        };
        const Run run = runLoop(RetryProfile::part(), clock, {status(503)}, token);
        // The second wait was cancelled: the cancellation, not the 503, ends the loop.
        QCOMPARE(run.attempts, 2);
        QCOMPARE(statusOf(run.failure), -1);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestUploadRetryPolicy)
#include "tst_UploadRetryPolicy.moc"
