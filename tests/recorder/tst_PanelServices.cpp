#include "RecorderFixture.h"
#include "SuiteMain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

// What the control panel reads off the recorder while a call runs: the keep
// toggles of the running call, the border switch and whether a recording
// left on disk can be retried.
class tst_PanelServices : public RecorderFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() { tearDown(); }

    void keepTogglesChangeOnlyTheRunningCall() {
        storeVerifiedKeys();
        configureOwnR2();
        RecorderManager& recorder = makeRecorder();
        QSignalSpy changed(&recorder, &RecorderManager::activeCallPreferencesChanged);
        // No call runs: nothing to change.
        recorder.setActiveCallPreference(RecorderManager::CallPreferenceFlag::keepScreenRecording, false);
        QCOMPARE(recorder.activeCallPreferences(), std::nullopt);
        QCOMPARE(changed.size(), 0);

        QVERIFY(startRecording());
        changed.clear();
        recorder.setActiveCallPreference(RecorderManager::CallPreferenceFlag::keepScreenRecording, false);
        recorder.setActiveCallPreference(RecorderManager::CallPreferenceFlag::sendToWebhook, true);
        // Setting a flag to the value it has still announces it.
        recorder.setActiveCallPreference(RecorderManager::CallPreferenceFlag::keepAudioRecording, true);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(recorder.activeCallPreferences(), std::optional(CallPreferences{false, true, true, true}));
        QCOMPARE(recorder.choices().callPreferences(), CallPreferences());

        // The stop freezes the running call's choices for its save.
        recorder.discardRecording();
        QCOMPARE(recorder.pending().preferences, (CallPreferences{false, true, true, true}));
        QVERIFY(waitUntilIdle());
    }

    void borderSwitch() {
        storeVerifiedKeys();
        configureOwnR2();
        m_defaults->setBool(QString::fromLatin1(RecordingChoices::showBorderKey), false);
        RecorderManager& recorder = makeRecorder();
        // While idle the switch only stores the choice.
        recorder.choices().setShowRecordingBorder(true);
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecordingChoices::showBorderKey)), true);
        QVERIFY(!m_border->isShown());
        recorder.choices().setShowRecordingBorder(false);
        QVERIFY(startRecording());
        QVERIFY(!m_border->isShown());

        // During a recording it shows or hides the border at once, on the
        // captured display.
        recorder.choices().setShowRecordingBorder(true);
        QVERIFY(m_border->isShown());
        QCOMPARE(m_border->displayID(), std::optional<std::uint32_t>(7));
        recorder.choices().setShowRecordingBorder(false);
        QVERIFY(!m_border->isShown());
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecordingChoices::showBorderKey)), false);
        recorder.discardRecording();
        QVERIFY(waitUntilIdle());
    }

    void leftRecordingCanBeRetried() {
        storeVerifiedKeys();
        configureOwnR2();
        RecorderManager& recorder = makeRecorder();
        QSignalSpy changed(&recorder, &RecorderManager::canRecoverLegacyRecordingChanged);
        QVERIFY(!recorder.canRecoverLegacyRecording());

        const QString screen = path(QStringLiteral("call.mp4"));
        QFile file(screen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mp4");
        file.close();
        recorder.run().setLastArtifacts(LegacyRecordingArtifacts{QUrl::fromLocalFile(screen), std::nullopt});
        QVERIFY(recorder.canRecoverLegacyRecording());
        QVERIFY(!changed.isEmpty());

        // Not while a recording starts, runs or is saved.
        for (void (RecordingRun::*set)(bool) :
             {&RecordingRun::setStarting, &RecordingRun::setRecording, &RecordingRun::setProcessing}) {
            changed.clear();
            (recorder.run().*set)(true);
            QVERIFY(!recorder.canRecoverLegacyRecording());
            QCOMPARE(changed.size(), 1);
            (recorder.run().*set)(false);
            QVERIFY(recorder.canRecoverLegacyRecording());
        }

        // Not once the file is gone.
        QVERIFY(QFile::remove(screen));
        QVERIFY(!recorder.canRecoverLegacyRecording());
    }
};

MURLANE_TEST_MAIN(tst_PanelServices)
#include "tst_PanelServices.moc"
