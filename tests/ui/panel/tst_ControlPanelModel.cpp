/*
 * Drives the control panel's model without a recorder: a test builds a panel state by hand, hands
 * it to setState, then reads the derived button or message or calls an action and counts the
 * signals. The model itself starts, stops or opens nothing here; its answer to a press is a
 * request signal. The state must be set before the action, because the action is judged by it.
 */
#include "PanelMetaTypes.h"
#include "SuiteMain.h"
#include "ui/panel/ControlPanelModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// The first three flags are positional and all bool, so a swapped argument still compiles; the
// order is recording, processing, starting. The phase is taken by value and moved into the state.
PanelState state(bool recording, bool processing, bool starting, SavePhase phase, bool recoverable) {
    PanelState s;
    s.isRecording = recording;
    s.isProcessing = processing;
    s.isStarting = starting;
    s.savePhase = std::move(phase);
    s.canRecoverLegacyRecording = recoverable;
    return s;
}

} // namespace

class TestControlPanelModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One press of the primary button asks for exactly one thing, and for
    // nothing while a start or a save runs.
    void primaryPress_data() {
        QTest::addColumn<PanelState>("panel");
        QTest::addColumn<int>("control");
        QTest::addColumn<QByteArray>("request");
        using P = ControlPanelModel::PrimaryControl;
        // The control is stored as an int, so the column needs no metatype for the enum.
        QTest::newRow("ready starts") << state(false, false, false, SavePhase::idle(), false)
                                      << int(P::Record) << QByteArray("startRequested");
        // Local files are present here too, yet the button records: leftovers matter only after a
        // failed save.
        QTest::newRow("saved starts again") << state(false, false, false, SavePhase::complete(), true)
                                            << int(P::Record) << QByteArray("startRequested");
        QTest::newRow("recording stops") << state(true, false, false, SavePhase::idle(), false)
                                         << int(P::Stop) << QByteArray("stopRequested");
        // This row and the next differ only in the last flag. With files to recover the button
        // retries; with none it leads to the library.
        QTest::newRow("failed with local files retries")
            << state(false, false, false, SavePhase::failed("x"), true) << int(P::Retry)
            << QByteArray("retryRequested");
        QTest::newRow("failed without local files opens the library")
            << state(false, false, false, SavePhase::failed("x"), false) << int(P::OpenMeetings)
            << QByteArray("openMeetingsRequested");
        // The empty request equals none of the four signal names, so all four spies must stay at
        // zero.
        QTest::newRow("starting does nothing")
            << state(false, false, true, SavePhase::idle(), false) << int(P::Spinner) << QByteArray();
        QTest::newRow("saving does nothing")
            << state(false, true, false, SavePhase::uploading(), false) << int(P::Spinner) << QByteArray();
    }
    void primaryPress() {
        QFETCH(PanelState, panel);
        QFETCH(int, control);
        QFETCH(QByteArray, request);
        ControlPanelModel model;
        model.setState(panel);
        QCOMPARE(int(model.primaryControl()), control);
        QSignalSpy start(&model, &ControlPanelModel::startRequested);
        QSignalSpy stop(&model, &ControlPanelModel::stopRequested);
        QSignalSpy retry(&model, &ControlPanelModel::retryRequested);
        QSignalSpy open(&model, &ControlPanelModel::openMeetingsRequested);
        model.activatePrimary();
        // Each comparison yields 1 for the expected signal and 0 for the others, so a press that
        // sends the right request plus a second one fails as well.
        QCOMPARE(start.count(), int(request == "startRequested"));
        QCOMPARE(stop.count(), int(request == "stopRequested"));
        QCOMPARE(retry.count(), int(request == "retryRequested"));
        QCOMPARE(open.count(), int(request == "openMeetingsRequested"));
    }

    void emptyStateRetryOnlyWhenOffered_data() {
        QTest::addColumn<PanelState>("panel");
        QTest::addColumn<int>("requests");
        QTest::newRow("failed, recoverable") << state(false, false, false, SavePhase::failed("x"), true) << 1;
        QTest::newRow("failed, nothing local")
            << state(false, false, false, SavePhase::failed("x"), false) << 0;
        QTest::newRow("saved") << state(false, false, false, SavePhase::complete(), true) << 0;
    }
    void emptyStateRetryOnlyWhenOffered() {
        QFETCH(PanelState, panel);
        QFETCH(int, requests);
        ControlPanelModel model;
        model.setState(panel);
        QSignalSpy retry(&model, &ControlPanelModel::retryRequested);
        // The action is called directly, past any button, so the model itself must refuse it
        // unless the save failed and local files exist.
        model.retry();
        QCOMPARE(retry.count(), requests);
    }

    void failureMessageOnlyAfterAFailedSave() {
        ControlPanelModel model;
        QSignalSpy changed(&model, &ControlPanelModel::changed);
        // A completed save can carry a warning text. It must not leak into the failure message,
        // which belongs to the failed phase alone.
        model.setState(state(false, false, false,
                             SavePhase::completeWithWarning("Webhook delivery failed: 502"), false));
        // One new state gives one notification, however many derived values it alters.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.failureMessage(), QString());
        QVERIFY(!model.saveFailed());
        model.setState(state(false, false, false, SavePhase::failed("The bucket is gone"), false));
        QCOMPARE(model.failureMessage(), QStringLiteral("The bucket is gone"));
        QVERIFY(model.saveFailed());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestControlPanelModel)
#include "tst_ControlPanelModel.moc"
