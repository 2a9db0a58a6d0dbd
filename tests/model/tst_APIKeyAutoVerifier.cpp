/*
 * Exercises APIKeyAutoVerifier on a hand-advanced clock, so quiet times and check durations are
 * tested to the millisecond without real waiting. Field::schedule plays the user's edit: it stores
 * the text and hands the verifier four callbacks, through which the verifier reads the text back,
 * announces the start, runs the check and reports the outcome. Field logs those calls, and the
 * tests compare the logs. How far a test advances the clock decides whether an edit, cancel or
 * release lands before or after the 450 ms start. The verifier borrows the clock's sleeper, so it
 * has to be destroyed first.
 */
#include "model/APIKeyAutoVerifier.h"
#include "model/MurlaneError.h"

#include "ManualClock.h"
#include "SuiteMain.h"

#include <QTest>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

// The three lengths sit around the plausibility limit: 19 is just too short, 20 just enough, and
// 30 leaves room to swap in a space without falling below it.
const QString key20 = QStringLiteral("sk-abcdefghijklmnopq");           // 20 characters
const QString key19 = QStringLiteral("sk-abcdefghijklmnop");            // 19 characters
const QString key30 = QStringLiteral("aai-0123456789abcdefghijklmnop"); // 30 characters

// A key field with its service: records what the verifier asked for and when.
struct Field {
    // Not owned; init() points it at the new clock before each test.
    ManualClock* clock = nullptr;
    QString text;
    std::chrono::nanoseconds checkDuration = 200ms;
    bool reject = false;

    // Filled when a check begins, so a key stays listed here even if its result is later dropped.
    QStringList verified;
    QList<std::chrono::nanoseconds> startedAt;
    QStringList completedKeys;
    QStringList completedErrors; // "" for success

    // A static coroutine with its arguments by value: they are copied into the coroutine frame and
    // stay valid across the sleep, which the captures of a temporary lambda coroutine would not.
    static QCoro::Task<void> check(Field* field, QString key) {
        field->verified.append(key);
        co_await field->clock->sleep(field->checkDuration);
        // Read after the sleep, so the outcome is settled when the check ends, not when it starts.
        if (field->reject)
            throw MurlaneError::requestFailed(401, QStringLiteral("Invalid API key"));
    }

    // The callbacks capture this, so the Field has to stay at the same address until the verifier
    // is finished with them.
    void schedule(APIKeyAutoVerifier& verifier, const QString& newText,
                  std::optional<std::uint64_t> delay = std::nullopt) {
        // Stored before scheduling because currentKey reads it back later; a test can then change
        // text alone to imitate an edit the verifier was not told about.
        text = newText;
        auto currentKey = [this] {
            return text;
        };
        auto onStart = [this] {
            startedAt.append(clock->elapsed());
        };
        // Not a coroutine itself: it only returns the task made by check(), so nothing depends on
        // this lambda living through the sleep.
        auto verify = [this](QString key) {
            return check(this, key);
        };
        auto completion = [this](const QString& key, std::exception_ptr error) {
            completedKeys.append(key);
            QString message;
            // A null pointer means success and leaves the message empty. Otherwise rethrowing is
            // the way to reach the text inside an exception_ptr.
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    message = QString::fromUtf8(e.what());
                }
            }
            completedErrors.append(message);
        };
        // The two calls are kept apart so that leaving out the delay exercises the verifier's own
        // default, together with its plausibility rule.
        if (delay)
            verifier.schedule(newText, currentKey, onStart, verify, completion, *delay);
        else
            verifier.schedule(newText, currentKey, onStart, verify, completion);
    }
};

} // namespace

// Qt Test calls init() and cleanup() around every data row, so no revision count, log or clock
// time carries over from one row to the next.
class TestAPIKeyAutoVerifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_clock = std::make_unique<ManualClock>();
        m_verifier = std::make_unique<APIKeyAutoVerifier>(m_clock->sleeper());
        // Assigned in place, which clears the logs of the previous row and restores the 200 ms
        // accepting check.
        m_field = Field{};
        m_field.clock = m_clock.get();
    }

    void cleanup() {
        m_verifier.reset();
        // Lets cancelled sleeps end before the clock goes.
        QCoreApplication::processEvents();
        m_clock.reset();
    }

    void plausibility_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("19 characters") << key19 << false;
        QTest::newRow("20 characters") << key20 << true;
        // The space replaces the "d", so the length is still 30 and only the white space can be
        // the reason for refusal. The tab and wide-space rows below have 23 characters for the
        // same purpose.
        QTest::newRow("30 with a space inside") << "aai-0123456789abc efghijklmnop" << false;
        QTest::newRow("30 with spaces at the ends") << "  " + key30 + " \n" << true;
        // 25 characters as typed but 19 once trimmed, which shows that trimming comes before
        // counting.
        QTest::newRow("19 padded with spaces") << "   " + key19 + "   " << false;
        QTest::newRow("tab inside") << "sk-abcdefghij\tklmnopqrs" << false;
        QTest::newRow("no-break space inside") << QStringLiteral("sk-abcdefghij\u00A0klmnopqrs") << false;
        QTest::newRow("ideographic space inside") << QStringLiteral("sk-abcdefghij\u3000klmnopqrs") << false;
        // Counted as the user sees them: a letter and its accent are one character.
        QTest::newRow("20 accented letters") << QStringLiteral("e\u0301").repeated(20) << true;
        // 38 UTF-16 units, well over 20, yet refused because only 19 visible characters count.
        QTest::newRow("19 accented letters") << QStringLiteral("e\u0301").repeated(19) << false;
    }
    void plausibility() {
        QFETCH(QString, text);
        QFETCH(bool, plausible);
        QCOMPARE(APIKeyAutoVerifier::isPlausibleKey(text), plausible);
    }

    // Only plausible keys reach the service, trimmed.
    void whatIsSent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent
        QTest::newRow("19 characters") << key19 << "";
        QTest::newRow("20 characters") << key20 << key20;
        QTest::newRow("space in the middle") << "aai-0123456789abc efghijklmnop"
                                             << "";
        QTest::newRow("spaces only at the ends") << "  " + key30 + "\n " << key30;
    }
    void whatIsSent() {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        m_field.schedule(*m_verifier, text);
        // Far beyond the 450 ms quiet time plus the 200 ms check, so an empty log means that
        // nothing was sent, not that it is still to come.
        m_clock->advance(5s);
        if (sent.isEmpty()) {
            QCOMPARE(m_field.verified, QStringList());
            QCOMPARE(m_field.startedAt.size(), 0);
            QCOMPARE(m_field.completedKeys, QStringList());
            QVERIFY(!m_verifier->hasPendingCheck());
        } else {
            QCOMPARE(m_field.verified, QStringList{sent});
            QCOMPARE(m_field.completedKeys, QStringList{sent});
            QCOMPARE(m_field.completedErrors, QStringList{QString()});
            QVERIFY(!m_verifier->hasPendingCheck());
        }
    }

    void typingIsDebounced() {
        // Edits fall at 0, 100, 200, 300 and 400 ms, and the clock stands at 500 ms after the
        // loop. Every gap is shorter than 450 ms, so each edit replaces the one before it.
        for (int i = 0; i < 5; ++i) {
            m_field.schedule(*m_verifier, key30 + QString::number(i));
            m_clock->advance(100ms);
        }
        // The last edit came at 0.4 s; its quiet time ends at 0.85 s.
        m_clock->advance(349ms);
        QCOMPARE(m_field.startedAt.size(), 0);
        QCOMPARE(m_field.verified, QStringList());
        m_clock->advance(1ms);
        QCOMPARE(m_field.startedAt, QList<std::chrono::nanoseconds>{850ms});
        QCOMPARE(m_field.verified, QStringList{key30 + QStringLiteral("4")});
        m_clock->advance(1s);
        QCOMPARE(m_field.completedKeys, QStringList{key30 + QStringLiteral("4")});
        QCOMPARE(m_field.startedAt.size(), 1);
        // Each schedule() raises the revision by one, including those that never led to a check.
        QCOMPARE(m_verifier->revision(), 5);
        // Only the first five requests are debounces; the one after them is the 200 ms sleep of
        // the check itself.
        const QList<std::chrono::nanoseconds> debounces = m_clock->requestedSleeps().mid(0, 5);
        QCOMPARE(debounces, QList<std::chrono::nanoseconds>(5, 450ms));
    }

    void outcomeReachesCompletion_data() {
        QTest::addColumn<bool>("reject");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted") << false << "";
        QTest::newRow("rejected") << true << "Request failed (401): Invalid API key";
    }
    void outcomeReachesCompletion() {
        QFETCH(bool, reject);
        QFETCH(QString, error);
        m_field.reject = reject;
        m_field.schedule(*m_verifier, key20);
        m_clock->advance(450ms);
        QCOMPARE(m_field.startedAt.size(), 1);
        // A check counts as pending while verify runs, not just during the quiet time; it ends at
        // 450 + 200 = 650 ms.
        QVERIFY(m_verifier->hasPendingCheck());
        QCOMPARE(m_field.completedKeys.size(), 0);
        m_clock->advance(200ms);
        QCOMPARE(m_field.completedKeys, QStringList{key20});
        QCOMPARE(m_field.completedErrors, QStringList{error});
        QVERIFY(!m_verifier->hasPendingCheck());
    }

    // The field is read before the check and again after it.
    void fieldChangedWithoutNewSchedule_data() {
        QTest::addColumn<bool>("duringCheck");
        QTest::newRow("during the quiet time") << false;
        QTest::newRow("while verify runs") << true;
    }
    void fieldChangedWithoutNewSchedule() {
        QFETCH(bool, duringCheck);
        m_field.schedule(*m_verifier, key30);
        // 100 ms is inside the quiet time; 500 ms is inside the check, which runs from 450 to 650
        // ms.
        m_clock->advance(duringCheck ? 500ms : 100ms);
        m_field.text = key30 + QStringLiteral("x");
        m_clock->advance(2s);
        QCOMPARE(m_field.startedAt.size(), duringCheck ? 1 : 0);
        QCOMPARE(m_field.verified.size(), duringCheck ? 1 : 0);
        // Empty in both rows: a changed field either stops the check from starting or makes its
        // result stale.
        QCOMPARE(m_field.completedKeys, QStringList());
    }

    // The field's own text is compared trimmed, so trailing white space typed
    // after the key does not make the check stale.
    void fieldComparedTrimmed() {
        m_field.schedule(*m_verifier, key30);
        m_field.text = key30 + QStringLiteral("  \n");
        m_clock->advance(2s);
        QCOMPARE(m_field.completedKeys, QStringList{key30});
    }

    void cancel_data() {
        QTest::addColumn<std::chrono::nanoseconds>("after");
        QTest::addColumn<int>("starts");
        QTest::newRow("during the quiet time") << std::chrono::nanoseconds(200ms) << 0;
        QTest::newRow("while verify runs") << std::chrono::nanoseconds(500ms) << 1;
    }
    void cancel() {
        QFETCH(std::chrono::nanoseconds, after);
        QFETCH(int, starts);
        m_field.schedule(*m_verifier, key30);
        m_clock->advance(after);
        m_verifier->cancel();
        QVERIFY(!m_verifier->hasPendingCheck());
        // One step for schedule() and one for cancel(), so a cancel outdates earlier work just as
        // a new edit does.
        QCOMPARE(m_verifier->revision(), 2);
        m_clock->advance(2s);
        QCOMPARE(m_field.startedAt.size(), starts);
        QCOMPARE(m_field.completedKeys, QStringList());
        // The cancelled wait ended; nothing is left sleeping.
        QTRY_COMPARE(m_clock->pendingSleeps(), 0);
    }

    // An implausible edit drops a check that was already on its way.
    void implausibleEditCancels() {
        m_field.schedule(*m_verifier, key30);
        m_clock->advance(300ms);
        m_field.schedule(*m_verifier, key19);
        // The first key would have started at 450 ms; by 2.3 s it would have reported had the
        // short edit not dropped it.
        m_clock->advance(2s);
        QCOMPARE(m_field.startedAt.size(), 0);
        QCOMPARE(m_field.completedKeys, QStringList());
    }

    // A superseded check that is already inside verify runs to its end, but
    // only the newest one reports.
    void supersededCheckIsDropped() {
        // Long enough to overlap: the first check runs from 450 to 1450 ms, while the second is
        // scheduled at 500, starts at 950 and ends at 1950 ms.
        m_field.checkDuration = 1s;
        m_field.schedule(*m_verifier, key30);
        m_clock->advance(500ms);
        QCOMPARE(m_field.verified, QStringList{key30});
        m_field.schedule(*m_verifier, key20);
        m_clock->advance(3s);
        QCOMPARE(m_field.verified, (QStringList{key30, key20}));
        QCOMPARE(m_field.completedKeys, QStringList{key20});
    }

    void released_data() {
        QTest::addColumn<std::chrono::nanoseconds>("after");
        QTest::newRow("while waiting") << std::chrono::nanoseconds(100ms);
        QTest::newRow("while verify runs") << std::chrono::nanoseconds(500ms);
    }
    void released() {
        QFETCH(std::chrono::nanoseconds, after);
        m_field.schedule(*m_verifier, key30);
        m_clock->advance(after);
        // Destroys the verifier with work under way. The field and clock live on, so a late
        // callback would show up in the logs.
        m_verifier.reset();
        m_clock->advance(2s);
        QCOMPARE(m_field.completedKeys, QStringList());
        QCOMPARE(m_field.startedAt.size(), after > 450ms ? 1 : 0);
        QTRY_COMPARE(m_clock->pendingSleeps(), 0);
    }

    // An explicit test passes no delay: the check starts on the next turn of
    // the event loop, without waiting on the sleeper.
    void explicitTestSkipsTheWait() {
        m_field.schedule(*m_verifier, key30, 0);
        // Still zero right after the call: even with no delay, onStart does not run inside
        // schedule(), so callers can finish their own update first.
        QCOMPARE(m_field.startedAt.size(), 0);
        QTRY_COMPARE(m_field.startedAt.size(), 1);
        QCOMPARE(m_field.startedAt.first(), std::chrono::nanoseconds(0));
        // The single request is the check's own 200 ms; a zero-length debounce would appear here
        // as a second entry.
        QCOMPARE(m_clock->requestedSleeps(), QList<std::chrono::nanoseconds>{200ms});
        m_clock->advance(200ms);
        QCOMPARE(m_field.completedKeys, QStringList{key30});
    }

    // With a delay of their own, callers have judged the key themselves: the
    // plausibility rule is not applied, so "Test" checks whatever is stored.
    void givenDelaySkipsThePlausibilityRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::uint64_t>("delay");
        QTest::addColumn<std::chrono::nanoseconds>("startsAt");
        // The trailing space shows that the key is still trimmed to "short-key" although the
        // length rule is skipped.
        QTest::newRow("explicit test of a short key")
            << "short-key " << std::uint64_t(0) << std::chrono::nanoseconds(0);
        QTest::newRow("debounced 19 characters")
            << key19 << std::uint64_t(450'000'000) << std::chrono::nanoseconds(450ms);
    }
    void givenDelaySkipsThePlausibilityRule() {
        QFETCH(QString, text);
        QFETCH(std::uint64_t, delay);
        QFETCH(std::chrono::nanoseconds, startsAt);
        m_field.schedule(*m_verifier, text, delay);
        // Gives a zero-delay check its turn of the event loop before the clock moves, so that it
        // is stamped 0.
        QCoreApplication::processEvents();
        m_clock->advance(startsAt);
        QTRY_COMPARE(m_field.startedAt.size(), 1);
        QCOMPARE(m_field.startedAt.first(), startsAt);
        QCOMPARE(m_field.verified, QStringList{text.trimmed()});
        m_clock->advance(1s);
        QCOMPARE(m_field.completedKeys, QStringList{text.trimmed()});
    }

    void explicitTestCancelledBeforeItStarts() {
        m_field.schedule(*m_verifier, key30, 0);
        m_verifier->cancel();
        // Real time, because a zero-delay start depends on the event loop and not on the manual
        // clock; a start that survived the cancel would run here.
        QTest::qWait(50);
        QCOMPARE(m_field.startedAt.size(), 0);
        QCOMPARE(m_field.completedKeys, QStringList());
    }

    // Without a sleeper of its own the verifier waits in real time.
    void defaultSleeper() {
        APIKeyAutoVerifier verifier;
        QCOMPARE(verifier.debounceNanoseconds(), std::uint64_t(450'000'000));
        // The check still sleeps on the manual clock, which nobody advances in this test, so its
        // duration has to be zero for it to finish.
        m_field.checkDuration = 0ns;
        m_field.schedule(verifier, key30);
        QCOMPARE(m_field.startedAt.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_field.completedKeys, QStringList{key30}, 10000);
    }

private:
    // Declared before the verifier, so even by default destruction order the clock outlives it.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<APIKeyAutoVerifier> m_verifier;
    Field m_field;
};

MURLANE_TEST_GUILESS_MAIN(TestAPIKeyAutoVerifier)
#include "tst_APIKeyAutoVerifier.moc"
