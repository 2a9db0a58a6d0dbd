/*
 * Checks the prompt shown for a detected call: its texts and size, its automatic hiding after 14
 * seconds, and its two buttons. Each test hands the model the sleeper of a ManualClock, so time
 * passes only when the test calls advance() and no test really waits. show() takes the call and
 * two callbacks, one for recording and one for snoozing; signal spies count how often the prompt
 * appears and goes. Cancelled sleeps end through the event loop, which is why the tests turn it
 * before they finish.
 */
#include "ManualClock.h"
#include "SuiteMain.h"
#include "ui/shell/CallPromptModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;
using namespace std::chrono_literals;

// In each test the clock is declared before the model, so the model, which uses the clock's
// sleeper, is destroyed first.
class tst_CallPromptModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sleeps a test leaves pending end on the next turn of the event loop; let
    // them, so no waiting coroutine outlives its test.
    void cleanup() {
        // Deferred deletions are sent explicitly, because processEvents() on its own leaves them
        // waiting when no event loop is running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The rows pair a title and a participant list with the texts and height they give. The panel
    // is 116 high without participants and 136 with them, so the participants' line adds 20.
    void showsTheCall_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("participantsLine");
        QTest::addColumn<int>("height");
        QTest::newRow("title, no participants")
            << std::optional<QString>(" Weekly sync \n") << QStringList() << "Weekly sync"
            << "" << 116;
        // Only the first three names are joined, and nothing hints at the other two.
        QTest::newRow("five participants, three shown")
            << std::optional<QString>("Planning") << QStringList{"Ana", "Ben", "Caio", "Dara", "Eli"}
            << "Planning"
            << "Ana, Ben, Caio" << 136;
        // A title of blanks is trimmed to nothing and falls back to the same text as no title at
        // all in the next row.
        QTest::newRow("blank title") << std::optional<QString>("   ") << QStringList{"Ana"} << "Call detected"
                                     << "Ana" << 136;
        QTest::newRow("no title") << std::optional<QString>() << QStringList() << "Call detected"
                                  << "" << 116;
    }
    void showsTheCall() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QStringList, participants);
        QFETCH(QString, shownTitle);
        QFETCH(QString, participantsLine);
        QFETCH(int, height);
        ManualClock clock;
        CallPromptModel prompt(clock.sleeper());
        // Attached before show(), or the signal sent from within it would be missed.
        QSignalSpy changed(&prompt, &CallPromptModel::changed);
        prompt.show(
            DetectedCall{QStringLiteral("Zoom"), title, participants}, [] {}, [] {});
        QVERIFY(prompt.isVisible());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(prompt.title(), shownTitle);
        QCOMPARE(prompt.sourceLine(), QStringLiteral("Call detected in Zoom"));
        QCOMPARE(prompt.hasParticipants(), !participants.isEmpty());
        QCOMPARE(prompt.participantsLine(), participantsLine);
        QCOMPARE(prompt.panelHeight(), height);
        QCOMPARE(prompt.panelWidth(), 324);
    }

    void hidesItselfAfterFourteenSecondsWithoutActing() {
        ManualClock clock;
        CallPromptModel prompt(clock.sleeper());
        // Both callbacks raise the same counter, so a timeout that starts the recording or counts
        // as a dismissal fails the test either way.
        int actions = 0;
        QSignalSpy hidden(&prompt, &CallPromptModel::hidden);
        prompt.show(
            DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Standup"), {}}, [&] { ++actions; },
            [&] { ++actions; });
        // Stops at 13,999 ms, one step before the limit; the next advance() lands on exactly
        // 14,000 ms, where the prompt must go.
        clock.advance(14s - 1ms);
        QVERIFY(prompt.isVisible());
        clock.advance(1ms);
        QVERIFY(!prompt.isVisible());
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(actions, 0);
        QCOMPARE(clock.pendingSleeps(), 0);
    }

    // The first prompt, shown at 0 s, would end at 14 s. The second, shown at 10 s, must last
    // until 24 s.
    void secondShowReplacesAndRestartsTheDelay() {
        ManualClock clock;
        CallPromptModel prompt(clock.sleeper());
        QSignalSpy hidden(&prompt, &CallPromptModel::hidden);
        QSignalSpy shown(&prompt, &CallPromptModel::shown);
        prompt.show(
            DetectedCall{QStringLiteral("Zoom"), QStringLiteral("First"), {}}, [] {}, [] {});
        clock.advance(10s);
        prompt.show(
            DetectedCall{QStringLiteral("Slack"), QStringLiteral("Second"), {}}, [] {}, [] {});
        // The first prompt went at once for the second.
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(prompt.title(), QStringLiteral("Second"));
        // Now at 23 s, well past the first prompt's end: if its sleep were still active, the
        // second prompt would already be hidden.
        clock.advance(13s);
        QVERIFY(prompt.isVisible());
        clock.advance(1s);
        QVERIFY(!prompt.isVisible());
        // One hiding for the replaced prompt and one for the timeout of the second.
        QCOMPARE(hidden.size(), 2);
    }

    void buttonsHideFirstThenAct_data() {
        QTest::addColumn<bool>("record");
        QTest::newRow("Record call") << true;
        QTest::newRow("Snooze 15 min") << false;
    }
    void buttonsHideFirstThenAct() {
        QFETCH(bool, record);
        ManualClock clock;
        CallPromptModel prompt(clock.sleeper());
        QSignalSpy hidden(&prompt, &CallPromptModel::hidden);
        QStringList ran;
        prompt.show(
            DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Standup"), {}},
            [&] {
                // The callback notes whether the prompt is still visible when it runs. Acting
                // before hiding would record "start while shown" and fail the comparison below.
                ran.append(prompt.isVisible() ? QStringLiteral("start while shown")
                                              : QStringLiteral("start"));
            },
            [&] {
                ran.append(prompt.isVisible() ? QStringLiteral("dismiss while shown")
                                              : QStringLiteral("dismiss"));
            });
        if (record)
            prompt.recordCall();
        else
            prompt.snooze();
        // Comparing the whole list shows that the right callback ran, that it ran once and that
        // the other did not run.
        QCOMPARE(ran, QStringList{record ? QStringLiteral("start") : QStringLiteral("dismiss")});
        QCOMPARE(hidden.size(), 1);
        // The auto-hide was cancelled with it; a button on a hidden prompt does nothing.
        clock.advance(20s);
        prompt.recordCall();
        prompt.snooze();
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(ran.size(), 1);
    }

    // hidden is sent only when a visible prompt goes: the hide() before show() and the second one
    // in a row after it add nothing to the count.
    void hideWithoutPromptOnlyCancels() {
        ManualClock clock;
        CallPromptModel prompt(clock.sleeper());
        QSignalSpy hidden(&prompt, &CallPromptModel::hidden);
        prompt.hide();
        QCOMPARE(hidden.size(), 0);
        prompt.show(
            DetectedCall{QStringLiteral("Zoom"), {}, {}}, [] {}, [] {});
        prompt.hide();
        prompt.hide();
        QCOMPARE(hidden.size(), 1);
        // Waits, unlike the plain comparison after a timeout, because a cancelled sleep leaves the
        // clock only when the event loop turns.
        QTRY_COMPARE(clock.pendingSleeps(), 0);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_CallPromptModel)
#include "tst_CallPromptModel.moc"
