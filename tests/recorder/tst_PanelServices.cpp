#include "RecorderFixture.h"

#include "recorder/PanelServices.h"
#include "upload/MediaStreamingProgress.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

Q_DECLARE_METATYPE(std::optional<MediaStreamingProgress>)

namespace {

MediaStreamingProgress progress(qint64 pending, qint64 uploaded, qint64 maximum,
                                MediaStreamingState state = MediaStreamingState::streaming()) {
    MediaStreamingProgress p;
    p.pendingBytes = pending;
    p.uploadedBytes = uploaded;
    p.acceptedBytes = pending + uploaded;
    p.maximumPendingBytes = maximum;
    p.state = state;
    return p;
}

QString sizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

// What the control panel reads off the recorder while a call runs: the
// upload line, the keep toggles of the running call, the border switch and
// whether a recording left on disk can be retried.
class tst_PanelServices : public RecorderFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() { tearDown(); }

    void uploadLine_data() {
        QTest::addColumn<std::optional<MediaStreamingProgress>>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("behind");
        const QString mb = sizeText(1500000);
        QTest::newRow("no report yet")
            << std::optional<MediaStreamingProgress>() << QStringLiteral("Preparing cloud upload") << false;
        QTest::newRow("nothing sent or waiting")
            << std::optional(progress(0, 0, 10)) << QStringLiteral("Streaming securely") << false;
        QTest::newRow("caught up") << std::optional(progress(0, 5000, 10))
                                   << QStringLiteral("Streaming securely \u00B7 caught up") << false;
        QTest::newRow("buffered") << std::optional(progress(1500000, 0, 100000000))
                                  << QStringLiteral("Streaming \u00B7 %1 buffered").arg(mb) << false;
        QTest::newRow("exactly 0.7 is slow")
            << std::optional(progress(7, 0, 10))
            << QStringLiteral("Cloud connection is slow \u00B7 %1 buffered safely").arg(sizeText(7)) << true;
        QTest::newRow("exactly 0.9 falls behind")
            << std::optional(progress(9, 0, 10))
            << QStringLiteral("Cloud connection is falling behind \u00B7 %1 buffered \u00B7 recording will "
                              "stop before memory becomes unbounded")
                   .arg(sizeText(9))
            << true;
        QTest::newRow("over the limit")
            << std::optional(progress(12, 0, 10))
            << QStringLiteral("Cloud connection is falling behind \u00B7 %1 buffered \u00B7 recording will "
                              "stop before memory becomes unbounded")
                   .arg(sizeText(12))
            << true;
        QTest::newRow("no limit known") << std::optional(progress(1500000, 0, 0))
                                        << QStringLiteral("Streaming \u00B7 %1 buffered").arg(mb) << false;
        QTest::newRow("failed with bytes pending")
            << std::optional(
                   progress(9, 0, 10, MediaStreamingState::failed(QStringLiteral("Upload refused."))))
            << QStringLiteral("Upload refused.") << true;
        QTest::newRow("failed with nothing pending")
            << std::optional(progress(0, 0, 10, MediaStreamingState::failed(QStringLiteral("Gone."))))
            << QStringLiteral("Gone.") << true;
        QTest::newRow("completed reads like streaming")
            << std::optional(progress(1500000, 10, 100000000, MediaStreamingState::completed()))
            << QStringLiteral("Streaming \u00B7 %1 buffered").arg(mb) << false;
        QTest::newRow("aborted reads like streaming")
            << std::optional(progress(0, 10, 10, MediaStreamingState::aborted()))
            << QStringLiteral("Streaming securely \u00B7 caught up") << false;
    }
    void uploadLine() {
        QFETCH(std::optional<MediaStreamingProgress>, progress);
        QFETCH(QString, text);
        QFETCH(bool, behind);
        QCOMPARE(PanelServices::cloudUploadStatusText(progress), text);
        QCOMPARE(PanelServices::isCloudUploadBehind(progress), behind);

        // The recorder publishes the same reading with the progress.
        RecorderManager& recorder = makeRecorder();
        QSignalSpy changed(&recorder, &RecorderManager::cloudUploadProgressChanged);
        recorder.run().setCloudUploadProgress(progress);
        QCOMPARE(changed.size(), progress ? 1 : 0);
        QCOMPARE(recorder.cloudUploadStatusText(), text);
        QCOMPARE(recorder.isCloudUploadBehind(), behind);
    }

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
        QCOMPARE(recorder.callPreferences(), CallPreferences());

        // The stop freezes the running call's choices for its save.
        recorder.discardRecording();
        QCOMPARE(recorder.pending().preferences, (CallPreferences{false, true, true, true}));
        QVERIFY(waitUntilIdle());
    }

    void borderSwitch() {
        storeVerifiedKeys();
        configureOwnR2();
        m_defaults->setBool(QString::fromLatin1(RecorderManager::showBorderKey), false);
        RecorderManager& recorder = makeRecorder();
        // While idle the switch only stores the choice.
        recorder.setShowRecordingBorder(true);
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecorderManager::showBorderKey)), true);
        QVERIFY(!m_border->isShown());
        recorder.setShowRecordingBorder(false);
        QVERIFY(startRecording());
        QVERIFY(!m_border->isShown());

        // During a recording it shows or hides the border at once, on the
        // captured display.
        recorder.setShowRecordingBorder(true);
        QVERIFY(m_border->isShown());
        QCOMPARE(m_border->displayID(), std::optional<std::uint32_t>(7));
        recorder.setShowRecordingBorder(false);
        QVERIFY(!m_border->isShown());
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecorderManager::showBorderKey)), false);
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

QTEST_MAIN(tst_PanelServices)
#include "tst_PanelServices.moc"
