import QtQuick
import Murlane.Components
import Murlane.Panel

// The live level meter: narrow rounded bars that follow the louder of the
// two levels, taller towards the middle. Bars move only when a level
// changes, each animating to its new height over 0.08 s.
//
// It animates ten times a second for as long as a call is recorded, so each
// frame of a move is kept cheap: every bar sits in a slot of its own of a
// fixed size at a fixed place, so a bar's new height moves nothing else and
// lays nothing out again; only the bar's own shape changes.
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

    readonly property color tone: bars.tone === AudioWaveformModel.Red ? Theme.hud.red
                                : bars.tone === AudioWaveformModel.Orange ? Theme.hud.orange : Theme.hud.green

    Repeater {
        model: bars

        Item {
            required property int index
            required property real heightPoints

            x: index * (root.barWidth + root.barSpacing)
            width: root.barWidth
            height: root.height

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: parent.heightPoints * Theme.unit
                radius: Theme.px(2)
                color: root.tone

                Behavior on height {
                    NumberAnimation { duration: 80; easing.type: Easing.OutQuad }
                }
            }
        }
    }

    // Coming on screen draws real heights at once.
    Component.onCompleted: bars.redraw()
}
