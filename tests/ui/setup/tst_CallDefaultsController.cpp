// The defaults for new calls and the capture switches, written through the
// recorder at every flip.
#include "SetupFixture.h"

#include "SuiteMain.h"
#include "model/CallPreferences.h"
#include "ui/setup/CallDefaultsController.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace murlane;

namespace {
using Flip = std::function<void(CallDefaultsController&, bool)>;
using Flag = bool CallPreferences::*;
} // namespace
// The test table can only carry types known to the meta-type system; these two let a setter and a
// pointer to a member be columns.
Q_DECLARE_METATYPE(Flip)
Q_DECLARE_METATYPE(Flag)

class TestCallDefaultsController : public SetupFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startSetupServers()); }
    void init() { setUpSetup(); }
    void cleanup() { tearDownSetup(); }

    // Each switch turns off and on again its own flag only, and the value
    // is what the next launch reads.
    void eachFlag_data() {
        // Each row pairs a setter with the field it must change, so a setter wired to another
        // field fails.
        QTest::addColumn<Flip>("flip");
        QTest::addColumn<Flag>("flag");
        QTest::newRow("keep-screen") << Flip(&CallDefaultsController::setKeepScreenRecording)
                                     << &CallPreferences::keepScreenRecording;
        QTest::newRow("keep-audio") << Flip(&CallDefaultsController::setKeepAudioRecording)
                                    << &CallPreferences::keepAudioRecording;
        QTest::newRow("store-transcript") << Flip(&CallDefaultsController::setStoreTranscriptInCloud)
                                          << &CallPreferences::storeTranscriptInCloud;
        QTest::newRow("send-to-webhook")
            << Flip(&CallDefaultsController::setSendToWebhook) << &CallPreferences::sendToWebhook;
    }
    void eachFlag() {
        QFETCH(Flip, flip);
        QFETCH(Flag, flag);
        CallDefaultsController defaults(makeSetupRecorder().choices());
        QSignalSpy changes(&defaults, &CallDefaultsController::changed);
        // The expectation is a whole CallPreferences with one field inverted. If the field starts
        // as true, the flipped copy holds false there and the defaults elsewhere, so a setter that
        // also touched a second flag would fail the comparison.
        const CallPreferences start;
        CallPreferences flipped = start;
        flipped.*flag = !(start.*flag);

        flip(defaults, !(start.*flag));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_recorder->choices().callPreferences(), flipped);
        // The first recorder is gone before the second is made, so the flipped value can only come
        // from what was stored.
        m_recorder.reset();
        CallDefaultsController relaunched(makeSetupRecorder().choices());
        QCOMPARE(m_recorder->choices().callPreferences(), flipped);

        // The way back goes through the relaunched controller, which shows that a loaded value can
        // be changed again.
        flip(relaunched, start.*flag);
        QCOMPARE(m_recorder->choices().loadCallPreferences(), start);
    }

    // The capture switches go through the recorder's own setters.
    void captureSwitches() {
        CallDefaultsController defaults(makeSetupRecorder().choices());
        // Both switches must start on: setting them to false below is then a real change, and each
        // signal is expected exactly once.
        QVERIFY(defaults.showRecordingBorder());
        QVERIFY(defaults.callDetectionEnabled());
        QSignalSpy border(&defaults, &CallDefaultsController::showRecordingBorderChanged);
        QSignalSpy detection(&defaults, &CallDefaultsController::callDetectionEnabledChanged);
        defaults.setShowRecordingBorder(false);
        defaults.setCallDetectionEnabled(false);
        QCOMPARE(border.size(), 1);
        QCOMPARE(detection.size(), 1);
        // boolValue() gives an optional, and an empty one does not equal false, so these two lines
        // also prove that the values were written.
        QCOMPARE(m_defaults->boolValue(QStringLiteral("ShowRecordingBorder")), false);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("CallDetectionEnabled")), false);
    }
};

MURLANE_TEST_MAIN(TestCallDefaultsController)
#include "tst_CallDefaultsController.moc"
