// The control panel's views in each of their states, offscreen, failing on
// any QML warning, written to <build>/screenshots/panel/<state>.png.
#include "ViewHarness.h"

#include "ui/components/Theme.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace murlane;

class TestPanelViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        QVERIFY2(view, qPrintable(harness.failure()));
        // Let the bars finish their 0.08 s move to the drawn heights.
        QTest::qWait(200);
        const QImage image = harness.capture(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
        // Nine bars of 4 points with 3 points between them: 60 points wide.
        const QQuickItem* meter = view->childItems().constFirst();
        QCOMPARE(qRound(meter->implicitWidth()), 9 * harness.theme().px(4) + 8 * harness.theme().px(3));
    }
};

MURLANE_VIEW_TEST_MAIN(TestPanelViews)
#include "tst_PanelViews.moc"
