// The control panel's views in each of their states, offscreen, failing on
// any QML warning, written to <build>/screenshots/panel/<state>.png.
#include "PanelMetaTypes.h"
#include "ViewHarness.h"

#include "ui/components/Theme.h"
#include "ui/panel/ControlPanelModel.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace murlane;

// Loads small QML scenes around the panel's components and captures a picture of each. The
// waveform has its own scene and table, while the collapsed row and the placeholder share
// panelStates for their rows and captureState for the work, differing in the QML and the name
// prefix. Row tags end up in the picture names, so renaming a row renames its picture.
class TestPanelViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tags are used as picture names without a prefix, which is why they carry "waveform-"
    // themselves.
    void waveform_data() {
        QTest::addColumn<double>("mic");
        QTest::addColumn<double>("system");
        QTest::newRow("waveform-silent") << 0.0 << 0.0;
        QTest::newRow("waveform-speaking") << 0.45 << 0.2;
        QTest::newRow("waveform-loud") << 0.3 << 0.6;
        QTest::newRow("waveform-clipping") << 0.95 << 0.4;
    }
    void waveform() {
        QFETCH(double, mic);
        QFETCH(double, system);
        ViewHarness harness(QStringLiteral("panel"));
        // The levels belong to the inner meter. The aliases lift them to the root item, where the
        // properties passed along with the QML can reach them by name.
        QQuickItem* view =
            harness.load(QByteArrayLiteral(R"(
import QtQuick
import Murlane.Components
import Murlane.Panel

Rectangle {
    property alias micLevel: meter.micLevel
    property alias systemLevel: meter.systemLevel
    color: Theme.hud.background
    width: Theme.px(76)
    height: Theme.px(30)
    AudioWaveform { id: meter; anchors.centerIn: parent }
}
)"),
                         {{QStringLiteral("micLevel"), mic}, {QStringLiteral("systemLevel"), system}});
        // A null view means that loading failed; the harness's own message then goes into the test
        // report.
        QVERIFY2(view, qPrintable(harness.failure()));
        // Let the bars finish their 0.08 s move to the drawn heights.
        QTest::qWait(200);
        const QImage image = harness.capture(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
        // Nine bars of 4 points with 3 points between them: 60 points wide.
        const QQuickItem* meter = view->childItems().constFirst();
        // Nine bars have eight gaps between them: 9 × 4 + 8 × 3 = 36 + 24 = 60 points before
        // scaling. The implicit width is the one to check, as the scene centres the meter without
        // giving it a size.
        QCOMPARE(qRound(meter->implicitWidth()), 9 * harness.theme().px(4) + 8 * harness.theme().px(3));
    }

    // The collapsed row in each state of one recording's life.
    void compact_data() { panelStates(); }
    // The root declares panel as a required property, so the scene cannot be created without the
    // model that captureState hands over. The card's height follows the controls plus the 12
    // points they are moved down.
    void compact() {
        captureState(QByteArrayLiteral(R"(
import QtQuick
import Murlane.Components
import Murlane.Panel

PanelCard {
    id: card
    required property ControlPanelModel panel
    width: Theme.panelColumnWidth
    height: compact.implicitHeight + Theme.px(12)
    CompactControls { id: compact; y: Theme.px(12); width: card.width; model: card.panel }
}
)"),
                     QStringLiteral("compact-"));
    }

    // The side panel's placeholder in the same states.
    void emptyState_data() { panelStates(); }
    // The placeholder is inset by 14 points on both sides, hence the width less twice that. The
    // height comes from its content, so a longer message makes a taller picture.
    void emptyState() {
        captureState(QByteArrayLiteral(R"(
import QtQuick
import Murlane.Components
import Murlane.Panel

PanelCard {
    id: card
    required property ControlPanelModel panel
    width: Theme.panelSideWidth
    height: empty.implicitHeight + Theme.px(40)
    EmptyMeetingState {
        id: empty
        x: Theme.px(14); width: card.width - 2 * Theme.px(14)
        model: card.panel
    }
}
)"),
                     QStringLiteral("empty-"));
    }

private:
    // Shared by two data functions. It has to run inside one of them, because QTest adds columns
    // and rows to the table of the test being prepared.
    static void panelStates() {
        QTest::addColumn<PanelState>("panel");
        // Takes the three flags by position, in the order recording, processing, starting. They
        // are all bool, so swapping two would compile and quietly picture another state.
        const auto make = [](bool recording, bool processing, bool starting, SavePhase phase,
                             bool recoverable, double duration) {
            PanelState s;
            s.isRecording = recording;
            s.isProcessing = processing;
            s.isStarting = starting;
            s.savePhase = std::move(phase);
            s.canRecoverLegacyRecording = recoverable;
            s.duration = duration;
            return s;
        };
        QTest::newRow("ready") << make(false, false, false, SavePhase::idle(), false, 0);
        QTest::newRow("starting") << make(false, false, true, SavePhase::idle(), false, 0);
        // 3725 s is 1:02:05, a time long enough to need the hours part.
        QTest::newRow("recording") << make(true, false, false, SavePhase::idle(), false, 3725);
        QTest::newRow("finalizing") << make(false, true, false, SavePhase::finalizing(), false, 3725);
        QTest::newRow("transcribing") << make(false, true, false, SavePhase::transcribing(), false, 3725);
        QTest::newRow("analyzing") << make(false, true, false, SavePhase::analyzing(), false, 3725);
        QTest::newRow("uploading") << make(false, true, false, SavePhase::uploading(), false, 3725);
        QTest::newRow("delivering-webhook")
            << make(false, true, false, SavePhase::deliveringWebhook(), false, 3725);
        QTest::newRow("cleaning-up") << make(false, true, false, SavePhase::cleaningUp(), false, 3725);
        QTest::newRow("saved") << make(false, false, false, SavePhase::complete(), false, 3725);
        QTest::newRow("saved-with-warning")
            << make(false, false, false,
                    SavePhase::completeWithWarning(
                        QStringLiteral("Transcription failed: AssemblyAI did not finish within 30 minutes.")),
                    false, 3725);
        // This entry and the next are both failed saves. The recoverable flag separates them: true
        // leads to a retry, false to opening Meetings.
        QTest::newRow("failed-retry") << make(
            false, false, false,
            SavePhase::failed(QStringLiteral("The recording reached cloud storage, but meeting processing "
                                             "stopped: the network connection was lost.")),
            true, 3725);
        QTest::newRow("failed-open-meetings") << make(
            false, false, false, SavePhase::failed(QStringLiteral("Upload failed (403).")), false, 3725);
    }

    // Must be called from a test function whose table has a "panel" column, since QFETCH reads the
    // current row. A failed QVERIFY2 returns from this helper only, not from its caller, so
    // callers should have no steps after it that rely on success.
    void captureState(const QByteArray& qml, const QString& prefix) {
        QFETCH(PanelState, panel);
        ViewHarness harness(QStringLiteral("panel"));
        ControlPanelModel model;
        // The state is set before the scene loads, so the bindings start out with it and no later
        // change has to settle first.
        model.setState(panel);
        // The variant holds a pointer, not a copy: the model stays owned by this function and has
        // to live until the capture is done.
        QQuickItem* view = harness.load(qml, {{QStringLiteral("panel"), QVariant::fromValue(&model)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        // Both callers use the same tags, so the prefix keeps their pictures apart: "ready"
        // becomes "compact-ready" in one and "empty-ready" in the other.
        const QImage image = harness.capture(prefix + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
    }
};

MURLANE_VIEW_TEST_MAIN(TestPanelViews)
#include "tst_PanelViews.moc"
