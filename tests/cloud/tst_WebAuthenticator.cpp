/*
 * Checks the browser sign-in: WebAuthenticator opens a page, then waits until a callback address
 * arrives, the flow is cancelled or the time runs out. Each flow is started through run(), a
 * coroutine that notes its outcome in a shared RunningFlow while the test goes on. The test then
 * plays the browser, the user or the clock, and spins the event loop with the QTRY macros until
 * the flow is done. Most tests share the authenticator and manual clock that init() builds anew;
 * those that need another opener build their own authenticator.
 */
#include "ManualClock.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/InstanceHandover.h"
#include "model/MurlaneError.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <memory>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

// The first two entries are the scheme and host that a callback must have, followed by the state
// to compare and the messages for a failed start, a cancellation and a time-out. Without a state,
// callbacks that carry none are accepted.
WebAuthenticator::Flow signInFlow(std::optional<QString> state = std::nullopt) {
    return {"murlane",
            "auth",
            std::move(state),
            "Could not start Google sign-in.",
            "Google sign-in was cancelled.",
            "Google sign-in timed out."};
}

// The page has to be https, since other schemes are refused before the opener is asked. Its
// redirect_uri names the same scheme and host as signInFlow.
const QUrl startPage("https://127.0.0.1:8443/v1/auth/google/start?redirect_uri=murlane://auth");

// Runs authenticate() as a task the test can look at while it waits.
struct RunningFlow {
    // Set when the flow ends with a callback; error is set instead when it ends with a
    // MurlaneError.
    std::optional<QUrl> url;
    std::optional<MurlaneError> error;
    // Set last, so a test that sees it true can read url and error.
    bool done = false;
};

// The coroutine starts at once and runs up to its first real wait, so a test can check the opened
// page right after the call. Page and flow are taken by value because they must survive in the
// coroutine after the caller has returned. The authenticator is just referenced and has to outlive
// the flow. Callers drop the returned task and follow the flow through the shared state.
QCoro::Task<> run(WebAuthenticator& authenticator, QUrl page, WebAuthenticator::Flow flow,
                  std::shared_ptr<RunningFlow> into) {
    // Other exception types are not caught: done then stays false, and the waiting test fails on
    // its QTRY check.
    try {
        into->url = co_await authenticator.authenticate(page, flow);
    } catch (const MurlaneError& error) {
        into->error = error;
    }
    into->done = true;
}

} // namespace

class TestWebAuthenticator : public QObject {
    Q_OBJECT

    QList<QUrl> m_opened;
    // Declared before the authenticator, which holds a sleeper from this clock, so that it is also
    // destroyed after it.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<WebAuthenticator> m_authenticator;

    // Hands back the state that run() fills in, so a test can start several flows and tell their
    // outcomes apart.
    std::shared_ptr<RunningFlow> start(WebAuthenticator::Flow flow = signInFlow(), QUrl page = startPage) {
        auto flowState = std::make_shared<RunningFlow>();
        run(*m_authenticator, page, std::move(flow), flowState);
        return flowState;
    }

private Q_SLOTS:
    // The opener notes the address and claims success, so no real browser is started and the flow
    // goes on to wait for its callback.
    void init() {
        m_opened.clear();
        m_clock = std::make_unique<ManualClock>();
        m_authenticator = std::make_unique<WebAuthenticator>(
            [this](const QUrl& url) {
                m_opened.append(url);
                return true;
            },
            m_clock->sleeper());
    }
    // The authenticator goes first and the events it leaves behind are handled while the clock
    // still exists, because its sleeps belong to that clock.
    void cleanup() {
        m_authenticator.reset();
        QCoreApplication::processEvents();
        m_clock.reset();
    }

    void opensThePageAndReturnsTheCallback() {
        QSignalSpy pendingChanges(m_authenticator.get(), &WebAuthenticator::isPendingChanged);
        auto flow = start();
        QCOMPARE(m_opened, QList<QUrl>{startPage});
        QVERIFY(m_authenticator->isPending());
        QVERIFY(m_authenticator->handleCallback(QUrl("murlane://auth?code=abc")));
        // Pending ends inside handleCallback, while the coroutine finishes later in the event
        // loop; that is why done needs a QTRY check and this does not.
        QVERIFY(!m_authenticator->isPending());
        QTRY_VERIFY(flow->done);
        QCOMPARE(flow->url, std::optional<QUrl>(QUrl("murlane://auth?code=abc")));
        // One change when the flow began to wait and one when it was answered.
        QCOMPARE(pendingChanges.size(), 2);
    }

    // A callback without a state is accepted, but one with a different or empty state is not. QUrl
    // lowercases scheme and host, so capitals make no difference. In "murlane:auth" the word auth
    // is the path and the host is empty. The rows with a port or user info still have the host
    // auth, so comparing hosts would not be enough to refuse them.
    void foreignCallbacksAreIgnored_data() {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("expected") << "murlane://auth?code=abc&state=attempt-1" << true;
        QTest::newRow("state not echoed") << "murlane://auth?code=abc" << true;
        QTest::newRow("scheme in capitals") << "MURLANE://AUTH?code=abc" << true;
        QTest::newRow("state of another attempt") << "murlane://auth?code=abc&state=attempt-0" << false;
        QTest::newRow("empty state") << "murlane://auth?code=abc&state=" << false;
        QTest::newRow("calendar host") << "murlane://calendar?code=abc&state=attempt-1" << false;
        QTest::newRow("no host") << "murlane:auth?code=abc" << false;
        QTest::newRow("development scheme") << "murlane-dev://auth?code=abc" << false;
        QTest::newRow("web address") << "https://auth?code=abc" << false;
        QTest::newRow("port") << "murlane://auth:8080?code=abc" << false;
        QTest::newRow("user info") << "murlane://evil@auth?code=abc" << false;
    }
    void foreignCallbacksAreIgnored() {
        QFETCH(QString, callback);
        QFETCH(bool, accepted);
        auto flow = start(signInFlow(QStringLiteral("attempt-1")));
        QCOMPARE(m_authenticator->handleCallback(QUrl(callback)), accepted);
        QCOMPARE(m_authenticator->isPending(), !accepted);
        if (!accepted) {
            // Gives a flow that had wrongly ended the chance to show it before done is checked.
            QCoreApplication::processEvents();
            QVERIFY(!flow->done);
            // The genuine answer still gets through afterwards.
            QVERIFY(m_authenticator->handleCallback(QUrl("murlane://auth?code=real&state=attempt-1")));
        }
        QTRY_VERIFY(flow->done);
        QCOMPARE(flow->url, std::optional<QUrl>(accepted ? QUrl(callback)
                                                         : QUrl("murlane://auth?code=real&state=attempt-1")));
    }

    // The second callback is refused although the event loop has not run in between, because the
    // first one ends the pending state at once. The flow keeps the first address.
    void callbackWithoutAFlowOrAfterItIsIgnored() {
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=early")));
        auto flow = start();
        QVERIFY(m_authenticator->handleCallback(QUrl("murlane://auth?code=first")));
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=second")));
        QTRY_VERIFY(flow->done);
        QCOMPARE(flow->url, std::optional<QUrl>(QUrl("murlane://auth?code=first")));
    }

    void cancelEndsTheFlow() {
        auto flow = start();
        m_authenticator->cancel();
        QVERIFY(!m_authenticator->isPending());
        QTRY_VERIFY(flow->done);
        // A cancellation comes out as an invalid-response error carrying the flow's own message,
        // not as a separate error type.
        QCOMPARE(flow->error, std::optional(MurlaneError::invalidResponse("Google sign-in was cancelled.")));
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=late")));
    }

    // Walks the clock through both deadlines. The test waits until both sleeps are pending before
    // it moves the time, so that they are in place when the clock advances.
    void timesOut() {
        auto flow = start();
        // The reminder that no browser has answered, and the time-out.
        QTRY_COMPARE(m_clock->pendingSleeps(), 2);
        QCOMPARE(m_clock->requestedSleeps(),
                 (QList<std::chrono::nanoseconds>{WebAuthenticator::defaultUnansweredAfter,
                                                  WebAuthenticator::defaultTimeout}));
        m_clock->advance(WebAuthenticator::defaultUnansweredAfter);
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        // The next deadline is counted from the current time, so what remains is the time-out less
        // the part already advanced.
        QCOMPARE(m_clock->nextDeadline(),
                 std::optional<std::chrono::nanoseconds>(WebAuthenticator::defaultTimeout -
                                                         WebAuthenticator::defaultUnansweredAfter));
        // Stops one second short of the time-out, where the flow must still be waiting; the last
        // second then ends it.
        m_clock->advance(WebAuthenticator::defaultTimeout - WebAuthenticator::defaultUnansweredAfter - 1s);
        QCoreApplication::processEvents();
        QVERIFY(!flow->done);
        m_clock->advance(1s);
        QTRY_VERIFY(flow->done);
        QCOMPARE(flow->error, std::optional(MurlaneError::timedOut("Google sign-in timed out.")));
        QVERIFY(!m_authenticator->isPending());
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=late")));
    }

    // The clock is not advanced here, so the count can drop from 2 to 0 only if the answer cancels
    // both the reminder and the time-out.
    void answerStopsTheTimer() {
        auto flow = start();
        QTRY_COMPARE(m_clock->pendingSleeps(), 2);
        QVERIFY(m_authenticator->handleCallback(QUrl("murlane://auth?code=abc")));
        QTRY_COMPARE(m_clock->pendingSleeps(), 0);
        QTRY_VERIFY(flow->done);
        QVERIFY(flow->url);
    }

    void pagesThatCannotOpen_data() {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("openerWorks");
        QTest::addColumn<bool>("opened");
        QTest::newRow("plain http") << QUrl("http://127.0.0.1/connect") << true << false;
        QTest::newRow("another scheme") << QUrl("file:///etc/passwd") << true << false;
        QTest::newRow("javascript") << QUrl("javascript:alert(1)") << true << false;
    }
    // The opener would succeed in these rows, so an empty m_opened shows that the page was refused
    // for its scheme before the opener was asked. The flow ends with the message for a failed
    // start and leaves nothing pending.
    void pagesThatCannotOpen() {
        QFETCH(QUrl, page);
        QFETCH(bool, openerWorks);
        QFETCH(bool, opened);
        WebAuthenticator authenticator(
            [&](const QUrl& url) {
                m_opened.append(url);
                return openerWorks;
            },
            m_clock->sleeper());
        auto flowState = std::make_shared<RunningFlow>();
        run(authenticator, page, signInFlow(), flowState);
        QTRY_VERIFY(flowState->done);
        QCOMPARE(flowState->error,
                 std::optional(MurlaneError::invalidResponse("Could not start Google sign-in.")));
        QCOMPARE(m_opened.size(), opened ? 1 : 0);
        QVERIFY(!authenticator.isPending());
    }

    // Without a web browser the flow still waits: the page is offered for
    // the user to copy, with the reason, until the flow ends.
    void withoutABrowserThePageIsOffered() {
        WebAuthenticator authenticator(
            [&](const QUrl& url) {
                m_opened.append(url);
                return false;
            },
            m_clock->sleeper());
        QSignalSpy changes(&authenticator, &WebAuthenticator::manualAddressChanged);
        auto flowState = std::make_shared<RunningFlow>();
        run(authenticator, startPage, signInFlow(), flowState);
        QCOMPARE(m_opened, QList<QUrl>{startPage});
        QVERIFY(authenticator.isPending());
        QVERIFY(!flowState->done);
        QCOMPARE(authenticator.manualAddress(), startPage);
        // The text is built from the flow's own message for a failed start: its full stop gives
        // way to a colon and the reason.
        QCOMPARE(
            authenticator.manualAddressText(),
            QStringLiteral("Could not start Google sign-in: no web browser was found. Copy the address and "
                           "open it in a web browser; Murlane waits for the answer."));
        // The address and its text appear with a single signal, and a second one follows when both
        // are cleared at the end.
        QCOMPARE(changes.size(), 1);

        QVERIFY(authenticator.handleCallback(QUrl("murlane://auth?code=abc")));
        QTRY_VERIFY(flowState->done);
        QCOMPARE(flowState->url, std::optional(QUrl("murlane://auth?code=abc")));
        QVERIFY(authenticator.manualAddress().isEmpty());
        QVERIFY(authenticator.manualAddressText().isEmpty());
        QCOMPARE(changes.size(), 2);
    }

    // A browser opener that started but finds no browser says so later: the
    // page is offered at once with its reason. One that starts nothing that
    // answers is found out after a few seconds: the page is offered then.
    void aPageNoBrowserTookIsOffered_data() {
        QTest::addColumn<QString>("failure"); // empty: the opener never reports
        QTest::addColumn<QString>("expected");
        QTest::newRow("no browser set up")
            << QStringLiteral("no web browser is set up to open it")
            << QStringLiteral("Could not start Google sign-in: no web browser is set up to open it. Copy the "
                              "address and open it in a web browser; Murlane waits for the answer.");
        QTest::newRow("nothing answers")
            << QString()
            << QStringLiteral(
                   "No web browser has answered yet. If none opened the page, copy the address and "
                   "open it in a web browser; Murlane waits for the answer.");
    }
    // Uses the opener form that gets a function for reporting a failure later. The test keeps that
    // function in report and calls it itself, so it decides when the opener finds no browser.
    void aPageNoBrowserTookIsOffered() {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        std::function<void(const QString&)> report;
        WebAuthenticator authenticator(
            [&](const QUrl& url, std::function<void(const QString&)> failed) {
                m_opened.append(url);
                report = std::move(failed);
                return true;
            },
            m_clock->sleeper(), WebAuthenticator::defaultTimeout, WebAuthenticator::defaultUnansweredAfter);
        QSignalSpy changes(&authenticator, &WebAuthenticator::manualAddressChanged);
        auto flowState = std::make_shared<RunningFlow>();
        run(authenticator, startPage, signInFlow(), flowState);
        QCOMPARE(m_opened, QList<QUrl>{startPage});
        // The opener returned true, so nothing is offered yet.
        QVERIFY(authenticator.manualAddress().isEmpty());
        QTRY_COMPARE(m_clock->pendingSleeps(), 2);
        if (!failure.isEmpty()) {
            report(failure);
        } else {
            // One second before the reminder nothing may be offered; the next second brings it.
            m_clock->advance(WebAuthenticator::defaultUnansweredAfter - 1s);
            QCoreApplication::processEvents();
            QVERIFY(authenticator.manualAddress().isEmpty());
            m_clock->advance(1s);
        }
        QTRY_COMPARE(authenticator.manualAddress(), startPage);
        QCOMPARE(authenticator.manualAddressText(), expected);
        QVERIFY(authenticator.isPending());
        // Offered once: neither a late report nor the reminder repeats it.
        m_clock->advance(WebAuthenticator::defaultUnansweredAfter);
        // Reported with a different reason, so that a repeated offer would show in the text as
        // well as in the signal count.
        report(QStringLiteral("the web browser could not open it"));
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(authenticator.manualAddressText(), expected);

        // The copied address still finishes the flow, and the offer goes.
        QVERIFY(authenticator.handleCallback(QUrl("murlane://auth?code=abc")));
        QTRY_VERIFY(flowState->done);
        QVERIFY(flowState->url);
        QVERIFY(authenticator.manualAddress().isEmpty());
    }

    // The desktop's own opener, xdg-open, as the program meets it: one that
    // finds no browser (it ends with status 3) is heard of at once; one that
    // starts nothing, and ends well or not at all, leaves the page unanswered
    // until the reminder.
    void theDesktopsOpenerIsWatched_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("finds no browser")
            << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
            << QStringLiteral("Could not start Google sign-in: no web browser is set up to open it. Copy the "
                              "address and open it in a web browser; Murlane waits for the answer.");
        QTest::newRow("does nothing")
            << QByteArray("exit 0\n")
            << QStringLiteral(
                   "No web browser has answered yet. If none opened the page, copy the address and "
                   "open it in a web browser; Murlane waits for the answer.");
        QTest::newRow("never returns")
            << QByteArray("exec sleep 600\n")
            << QStringLiteral(
                   "No web browser has answered yet. If none opened the page, copy the address and "
                   "open it in a web browser; Murlane waits for the answer.");
    }
    // Puts a script named xdg-open first in PATH, so the default opener starts it in place of the
    // desktop's own. Before it plays its row's part, the script writes its argument to the file
    // asked beside it, which shows that the page was handed over unchanged.
    void theDesktopsOpenerIsWatched() {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/asked\"\n" + script);
        // Closing writes out the script and releases it: Linux does not execute a file that is
        // still open for writing.
        opener.close();
        QVERIFY(
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        // Restores PATH even when a check fails and returns early. Being declared after bin, it
        // runs before the folder is removed.
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });

        // The default opener, with a reminder soon enough for a test.
        WebAuthenticator authenticator(WebAuthenticator::WatchedOpener(), realSleeper(),
                                       WebAuthenticator::defaultTimeout, 1s);
        auto flowState = std::make_shared<RunningFlow>();
        run(authenticator, startPage, signInFlow(), flowState);
        QVERIFY(authenticator.isPending());
        QTRY_COMPARE(authenticator.manualAddress(), startPage);
        QCOMPARE(authenticator.manualAddressText(), expected);
        QTRY_VERIFY(QFile::exists(bin.filePath(QStringLiteral("asked"))));
        QFile asked(bin.filePath(QStringLiteral("asked")));
        QVERIFY(asked.open(QIODevice::ReadOnly));
        // echo ends the line with a newline, which trimmed() takes off before the comparison.
        QCOMPARE(asked.readAll().trimmed(), startPage.toEncoded());
        // No callback comes in this test and the default time-out runs in real time, so the flow
        // is ended by hand.
        authenticator.cancel();
        QTRY_VERIFY(flowState->done);
    }

    // Starting a flow while another waits cancels the older one. The calendar flow gets its own
    // cancellation message, so the check on first proves that the message came from the replaced
    // flow and not from the new one.
    void aNewFlowReplacesTheWaitingOne() {
        auto first = start();
        auto calendar = signInFlow();
        calendar.host = "calendar";
        calendar.cancelledMessage = "The calendar connection was cancelled.";
        auto second = start(calendar);
        QTRY_VERIFY(first->done);
        QCOMPARE(first->error, std::optional(MurlaneError::invalidResponse("Google sign-in was cancelled.")));
        // From now on the host of the new flow counts, so an answer meant for the replaced one is
        // refused and leaves the calendar flow waiting.
        QVERIFY(!m_authenticator->handleCallback(QUrl("murlane://auth?code=abc")));
        QVERIFY(m_authenticator->handleCallback(QUrl("murlane://calendar?status=connected")));
        QTRY_VERIFY(second->done);
        QVERIFY(second->url);
    }

    // A repeated value would let the answer to one attempt pass for the answer to another.
    void stateValuesDiffer() {
        const QString a = WebAuthenticator::makeState();
        const QString b = WebAuthenticator::makeState();
        QVERIFY(a != b);
        QCOMPARE(a.size(), 32);
    }

    // Follows the way a callback takes when the browser launches the program again: handOver sends
    // the address to the socket, the listening InstanceHandover emits urlReceived, and
    // handleCallback ends the flow.
    void callbackArrivesThroughASecondLaunch() {
        QTemporaryDir folder;
        InstanceHandover handover(folder.filePath("instance.socket"));
        QVERIFY2(handover.listen(), qPrintable(handover.errorString()));
        connect(&handover, &InstanceHandover::urlReceived, m_authenticator.get(),
                &WebAuthenticator::handleCallback);
        auto flow = start(signInFlow("s1"));
        // The second launch blocks while it hands over; here it runs on a worker.
        QFuture<bool> delivered = QtConcurrent::run([name = handover.serverName()] {
            return InstanceHandover::handOver(name, QUrl("murlane://auth?code=from-browser&state=s1"));
        });
        QTRY_VERIFY(flow->done);
        QCOMPARE(flow->url, std::optional<QUrl>(QUrl("murlane://auth?code=from-browser&state=s1")));
        // The worker may return a little after the flow has ended, so its result is read once it
        // has finished.
        QTRY_VERIFY(delivered.isFinished());
        QVERIFY(delivered.result());
    }
};

// The class is defined in a .cpp file, so the code moc generates for Q_OBJECT is included below,
// where the class is already complete.
MURLANE_TEST_GUILESS_MAIN(TestWebAuthenticator)
#include "tst_WebAuthenticator.moc"
