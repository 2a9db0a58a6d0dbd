/*
 * Pins down how PanelState turns recorder flags, a save phase, a duration and an optional error
 * into what the panel shows. The tables describe a state as a Row, state() copies it into a
 * PanelState, and the test functions compare that object's answers with the expected columns.
 * Separate tables cover the compact row, the empty placeholder, the idle panel and the progress
 * text. A fresh PanelState is built for each table row, so nothing carries over from one to the
 * next and their order does not matter.
 */
#include "SuiteMain.h"
#include "ui/panel/PanelState.h"

#include <QTest>

using namespace murlane;

namespace {

// Recorder state in table form. The defaults describe an idle recorder, so a table entry names
// just the fields that differ. Designated initializers must follow the declaration order, so
// moving a field here breaks entries that name it together with its neighbours.
struct Row {
    bool recording = false;
    bool processing = false;
    bool starting = false;
    SavePhase phase{};
    bool recoverable = false;
    double duration = 0;
    std::optional<QString> error{};
    bool savedMeeting = false;

    // Copies field by field into a new PanelState. A field added to Row has to be copied here too,
    // otherwise tables could set it without any effect on the results.
    PanelState state() const {
        PanelState s;
        s.isRecording = recording;
        s.isProcessing = processing;
        s.isStarting = starting;
        s.savePhase = phase;
        s.canRecoverLegacyRecording = recoverable;
        s.duration = duration;
        s.lastErrorMessage = error;
        s.hasLastSavedMeeting = savedMeeting;
        return s;
    }
};

} // namespace

// Needed for Row to be stored in a QTest column and read back with QFETCH.
Q_DECLARE_METATYPE(Row)

class TestPanelState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The primary control of the compact row and its texts across every
    // recorder state of one recording's life.
    void compactRow_data() {
        QTest::addColumn<Row>("row");
        // The enums travel as plain int, so they need no metatype of their own; the test casts the
        // actual values the same way. A failed comparison therefore prints numbers, not enumerator
        // names.
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("hint");
        using C = PanelState::Control;
        using A = PanelState::Action;

        QTest::newRow("ready") << Row{} << int(C::record) << int(A::start) << "Ready"
                               << "00:00";
        QTest::newRow("starting") << Row{.starting = true} << int(C::spinner) << int(A::none)
                                  << QString::fromUtf8("Starting\u2026") << "00:00";
        // 3725 s is 3600 + 2 × 60 + 5, so 1:02:05. The hour appears without a leading zero, and
        // only once there is one to show; shorter times keep the two-part form.
        QTest::newRow("recording") << Row{.recording = true, .duration = 3725} << int(C::stop) << int(A::stop)
                                   << "Recording"
                                   << "1:02:05";
        // The fraction is cut off, not rounded: 65.9 s counts as 65, which is 1 min 5 s, or 01:05.
        // Rounding would give 01:06.
        QTest::newRow("finalizing") << Row{.processing = true,
                                           .phase = SavePhase::finalizing(),
                                           .duration = 65.9}
                                    << int(C::spinner) << int(A::none) << "Finalizing recording"
                                    << "01:05";
        QTest::newRow("transcribing") << Row{.processing = true, .phase = SavePhase::transcribing()}
                                      << int(C::spinner) << int(A::none) << "Transcribing"
                                      << "00:00";
        QTest::newRow("analyzing") << Row{.processing = true, .phase = SavePhase::analyzing()}
                                   << int(C::spinner) << int(A::none) << "Finding next steps"
                                   << "00:00";
        QTest::newRow("uploading") << Row{.processing = true, .phase = SavePhase::uploading()}
                                   << int(C::spinner) << int(A::none) << "Uploading securely"
                                   << "00:00";
        QTest::newRow("webhook") << Row{.processing = true, .phase = SavePhase::deliveringWebhook()}
                                 << int(C::spinner) << int(A::none) << "Sending webhook"
                                 << "00:00";
        QTest::newRow("cleaning up") << Row{.processing = true, .phase = SavePhase::cleaningUp()}
                                     << int(C::spinner) << int(A::none) << "Applying retention"
                                     << "00:00";
        // With both flags set the save phase supplies the status, not the starting text, so the
        // order in which the flags are tested matters.
        QTest::newRow("processing wins over starting")
            << Row{.processing = true, .starting = true, .phase = SavePhase::transcribing()}
            << int(C::spinner) << int(A::none) << "Transcribing"
            << "00:00";
        // A finished save offers recording again but keeps the last duration in the hint: 42 s
        // reads 00:42 instead of going back to 00:00.
        QTest::newRow("saved") << Row{.phase = SavePhase::complete(), .duration = 42} << int(C::record)
                               << int(A::start) << "Ready"
                               << "00:42";
        // After a failure the hint is an instruction in place of the time. The recoverable flag
        // picks between retrying and opening Meetings; the status text is the same in both cases,
        // and the failure's own message is not part of it.
        QTest::newRow("failed, local files")
            << Row{.phase = SavePhase::failed("Upload failed"), .recoverable = true} << int(C::retry)
            << int(A::retry) << "Save failed"
            << "Click to retry";
        QTest::newRow("failed, nothing local")
            << Row{.phase = SavePhase::failed("Upload failed")} << int(C::openMeetings)
            << int(A::openMeetings) << "Save failed"
            << "Open Meetings for recovery";
        QTest::newRow("recording after a failure")
            << Row{.recording = true, .phase = SavePhase::failed("x"), .duration = 5} << int(C::stop)
            << int(A::openMeetings) << "Save failed"
            << "Open Meetings for recovery";
    }
    void compactRow() {
        QFETCH(Row, row);
        QFETCH(int, control);
        QFETCH(int, action);
        QFETCH(QString, status);
        QFETCH(QString, hint);
        const PanelState state = row.state();
        QCOMPARE(int(state.compactControl()), control);
        QCOMPARE(int(state.compactAction()), action);
        QCOMPARE(state.compactStatusText(), status);
        QCOMPARE(state.compactHintText(), hint);
    }

    void emptyState_data() {
        QTest::addColumn<Row>("row");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<bool>("retry");
        QTest::newRow("nothing recorded yet") << Row{} << "Meeting notes will appear here." << false << false;
        QTest::newRow("starting") << Row{.starting = true} << QString::fromUtf8("Starting recording\u2026")
                                  << true << false;
        // Recording has a message but no spinner, unlike starting and processing.
        QTest::newRow("recording") << Row{.recording = true}
                                   << QString::fromUtf8("Listening for the conversation\u2026") << false
                                   << false;
        QTest::newRow("finalizing") << Row{.processing = true, .phase = SavePhase::finalizing()}
                                    << "Finalizing recording" << true << false;
        // Processing outranks starting here too, so the message is that of the analyzing phase.
        QTest::newRow("processing and starting")
            << Row{.processing = true, .starting = true, .phase = SavePhase::analyzing()}
            << "Finding next steps" << true << false;
        // Differs from the first entry by its phase alone: a completed save turns the promise of
        // notes into the statement that no speech was found.
        QTest::newRow("saved without content") << Row{.phase = SavePhase::complete()}
                                               << "No speech was detected in this call." << false << false;
        // The warning's text replaces the no-speech sentence word for word, so a failed
        // transcription is not reported as silence.
        QTest::newRow("saved with a warning says what happened")
            << Row{.phase = SavePhase::completeWithWarning("Transcription failed: the service timed out")}
            << "Transcription failed: the service timed out" << false << false;
        // The message is a fixed sentence and the phase's own text, here "x", does not appear.
        // Whether the save can be recovered changes the retry offer and nothing else.
        QTest::newRow("failed, recoverable") << Row{.phase = SavePhase::failed("x"), .recoverable = true}
                                             << "Meeting notes could not be completed." << false << true;
        QTest::newRow("failed, not recoverable") << Row{.phase = SavePhase::failed("x")}
                                                 << "Meeting notes could not be completed." << false << false;
    }
    void emptyState() {
        QFETCH(Row, row);
        QFETCH(QString, message);
        QFETCH(bool, spinner);
        QFETCH(bool, retry);
        const PanelState state = row.state();
        QCOMPARE(state.emptyStateMessage(), message);
        QCOMPARE(state.emptyStateShowsSpinner(), spinner);
        QCOMPARE(state.emptyStateOffersRetry(), retry);
    }

    // The idle panel's record button, status line and action row through
    // one recording's life and its endings.
    void idlePanel_data() {
        QTest::addColumn<Row>("row");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("tall");
        using A = PanelState::Action;
        using L = PanelState::StatusLine;
        using R = PanelState::ActionRow;
        // Two warnings joined by a line break. The expected message is this same string, so the
        // text must come through whole, with both lines.
        const QString warnings =
            QStringLiteral("Transcription failed: timed out\nWebhook delivery failed: 500");

        QTest::newRow("nothing yet") << Row{} << int(A::start) << int(L::start) << "" << int(R::none)
                                     << false;
        // While a start is under way the button has no action and the line is blank, so a second
        // press has nothing to trigger.
        QTest::newRow("starting") << Row{.starting = true} << int(A::none) << int(L::blank) << ""
                                  << int(R::none) << false;
        // The elapsed time is announced by the kind of line; statusMessage stays empty, so the 61
        // s are not expected as text there.
        QTest::newRow("recording") << Row{.recording = true, .duration = 61} << int(A::stop)
                                   << int(L::elapsed) << "" << int(R::none) << false;
        QTest::newRow("saving") << Row{.processing = true, .phase = SavePhase::transcribing()} << int(A::none)
                                << int(L::blank) << "" << int(R::none) << false;
        QTest::newRow("saved") << Row{.phase = SavePhase::complete(), .savedMeeting = true} << int(A::start)
                               << int(L::saved) << "" << int(R::viewMeeting) << false;
        // Without a saved meeting there is nothing to open: the line still says saved, but the
        // view action goes away.
        QTest::newRow("saved, no meeting id") << Row{.phase = SavePhase::complete()} << int(A::start)
                                              << int(L::saved) << "" << int(R::none) << false;
        // The same text is held by the phase and by the error. The completed phase decides the
        // kind of line, so it is savedWithWarning and not error, while the meeting can still be
        // opened.
        QTest::newRow("saved with warnings")
            << Row{.phase = SavePhase::completeWithWarning(warnings), .error = warnings, .savedMeeting = true}
            << int(A::start) << int(L::savedWithWarning) << warnings << int(R::viewMeeting) << true;
        // The record button stays ready for a new recording after a failure; retrying the old one
        // is offered in the action row instead.
        QTest::newRow("failed, local files")
            << Row{.phase = SavePhase::failed("Upload failed (403)."),
                   .recoverable = true,
                   .error = QStringLiteral("Upload failed (403).")}
            << int(A::start) << int(L::error) << "Upload failed (403)." << int(R::retry) << true;
        // savedMeeting is set on purpose to show that a failed save does not offer to view a
        // meeting, even when one is known.
        QTest::newRow("failed, nothing local")
            << Row{.phase = SavePhase::failed("Upload failed (403)."),
                   .error = QStringLiteral("Upload failed (403)."),
                   .savedMeeting = true}
            << int(A::start) << int(L::error) << "Upload failed (403)." << int(R::none) << true;
        // A start that failed its checks after a completed save keeps the
        // save's outcome on the line; the section grows for the error.
        QTest::newRow("start refused after a save")
            << Row{.phase = SavePhase::complete(),
                   .error = QStringLiteral("Add your AssemblyAI API key before recording."),
                   .savedMeeting = true}
            << int(A::start) << int(L::saved) << "" << int(R::viewMeeting) << true;
        // The phase is the default one, so no save outcome competes for the line and the error is
        // shown. Against the first entry of this table, the error alone changes the line, the
        // message and the height.
        QTest::newRow("start refused")
            << Row{.error = QStringLiteral("Add your AssemblyAI API key before recording.")} << int(A::start)
            << int(L::error) << "Add your AssemblyAI API key before recording." << int(R::none) << true;
    }
    void idlePanel() {
        QFETCH(Row, row);
        QFETCH(int, button);
        QFETCH(int, line);
        QFETCH(QString, message);
        QFETCH(int, actions);
        QFETCH(bool, tall);
        const PanelState state = row.state();
        QCOMPARE(int(state.recordButtonAction()), button);
        QCOMPARE(int(state.statusLine()), line);
        QCOMPARE(state.statusMessage(), message);
        QCOMPARE(int(state.actionRow()), actions);
        QCOMPARE(state.tallTopSection(), tall);
    }

    // Two sources of the text: a fixed wording while starting, and the phase's own wording while
    // saving, the same as the compact row uses for uploading.
    void progressText_data() {
        QTest::addColumn<Row>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("starting") << Row{.starting = true} << QString::fromUtf8("Starting\u2026");
        QTest::newRow("saving") << Row{.processing = true, .phase = SavePhase::uploading()}
                                << "Uploading securely";
    }
    void progressText() {
        QFETCH(Row, row);
        QFETCH(QString, text);
        QCOMPARE(row.state().progressText(), text);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestPanelState)
#include "tst_PanelState.moc"
