// The recording controls' upload line and warning, as a table, and the panel
// publishing the same reading as the recorder's progress changes.
#include "RecorderFixture.h"

#include "SuiteMain.h"
#include "ui/panel/CloudUploadStatus.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/panel/WindowState.h"
#include "upload/MediaStreamingProgress.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

// Lets the optional travel through QVariant, which the test table's columns and QFETCH rely on.
Q_DECLARE_METATYPE(std::optional<MediaStreamingProgress>)

namespace {

// Accepted bytes are derived as the sum of waiting and sent bytes, so a row cannot describe a
// contradictory report. The state defaults to streaming, which leaves the three numbers to decide
// the reading.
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

// Expected sizes are formatted with the system locale, one decimal and SI units, so the comparison
// holds on machines with another decimal separator. 1500000 bytes read as 1.5 MB in an English
// locale.
QString sizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

class tst_CloudUploadStatus : public RecorderFixture {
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
        // Nothing waiting is not enough for "caught up"; some bytes must have been sent, as in the
        // next row.
        QTest::newRow("nothing sent or waiting")
            << std::optional(progress(0, 0, 10)) << QStringLiteral("Streaming securely") << false;
        QTest::newRow("caught up") << std::optional(progress(0, 5000, 10))
                                   << QStringLiteral("Streaming securely \u00B7 caught up") << false;
        // 1500000 of 100000000 bytes is a fill of 0.015, far below the 0.7 at which the line turns
        // into a warning.
        QTest::newRow("buffered") << std::optional(progress(1500000, 0, 100000000))
                                  << QStringLiteral("Streaming \u00B7 %1 buffered").arg(mb) << false;
        // 7 of 10 bytes: the lower threshold belongs to the slow reading, and from here on the
        // panel counts as behind.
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
        // With a maximum of 0 there is no fill ratio to judge, so even a large backlog reads as
        // ordinary buffering.
        QTest::newRow("no limit known") << std::optional(progress(1500000, 0, 0))
                                        << QStringLiteral("Streaming \u00B7 %1 buffered").arg(mb) << false;
        // The failure outranks the fill: 9 of 10 would read as falling behind, yet the failure's
        // own message is shown unchanged.
        QTest::newRow("failed with bytes pending")
            << std::optional(
                   progress(9, 0, 10, MediaStreamingState::failed(QStringLiteral("Upload refused."))))
            << QStringLiteral("Upload refused.") << true;
        // A failed upload counts as behind even though no bytes wait.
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
        QCOMPARE(CloudUploadStatus::text(progress), text);
        QCOMPARE(CloudUploadStatus::isBehind(progress), behind);

        // The panel publishes the same reading with the recorder's progress.
        RecorderManager& recorder = makeRecorder();
        WindowState windowState;
        // The panel is declared after the window state it works on, so it is destroyed first, and
        // both are gone before cleanup tears the recorder down.
        FloatingPanelController panel(recorder, m_services->transcription(), m_services->cloudStorage(),
                                      m_services->webhookSettings(), windowState);
        QSignalSpy changed(&recorder, &RecorderManager::cloudUploadProgressChanged);
        QSignalSpy panelChanged(&panel, &FloatingPanelController::cloudUploadChanged);
        // The report goes into the recorder's run, not into the panel, so the checks below cover
        // the path from the recorder's signal to the panel's.
        recorder.run().setCloudUploadProgress(progress);
        // A new run has no report, so setting an empty one changes nothing and must stay silent;
        // the other rows signal once. The panel must pass on exactly as many changes as the
        // recorder announces.
        QCOMPARE(changed.size(), progress ? 1 : 0);
        QCOMPARE(panelChanged.size(), changed.size());
        QCOMPARE(panel.cloudUploadStatusText(), text);
        QCOMPARE(panel.isCloudUploadBehind(), behind);
    }
};

MURLANE_TEST_MAIN(tst_CloudUploadStatus)
#include "tst_CloudUploadStatus.moc"
