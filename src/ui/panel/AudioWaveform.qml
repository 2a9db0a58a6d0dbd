import QtQuick
import Murlane.Components
import Murlane.Panel

// The live level meter: narrow rounded bars that follow the louder of the
// two levels, taller towards the middle. Bars move only when a level
// changes, each easing to its new height over 0.08 s.
//
// It animates ten times a second for as long as a call is recorded, so the
// whole row is one item that moves and draws its bars itself: a frame of a
// move touches no QML property and lays nothing out, and repaints only the
// meter's own small area.
Item {
    id: root

    property real micLevel: 0
    property real systemLevel: 0
    property int barCount: 9

    readonly property int barWidth: Theme.px(4)
    readonly property int barSpacing: Theme.px(3)

    implicitWidth: barCount > 0 ? barCount * barWidth + (barCount - 1) * barSpacing : 0
    implicitHeight: Math.round(20 * Theme.unit)

    AudioWaveformModel {
        id: bars
        barCount: root.barCount
        micLevel: root.micLevel
        systemLevel: root.systemLevel
    }

    AudioWaveformBars {
        anchors.fill: parent
        model: bars
        color: bars.tone === AudioWaveformModel.Red ? Theme.hud.red
             : bars.tone === AudioWaveformModel.Orange ? Theme.hud.orange : Theme.hud.green
        barWidth: root.barWidth
        barSpacing: root.barSpacing
        radius: Theme.px(2)
        unit: Theme.unit
    }

    // Coming on screen draws real heights at once.
    Component.onCompleted: bars.redraw()
}
