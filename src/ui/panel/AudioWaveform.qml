import QtQuick
import Murlane.Components
import Murlane.Panel

// The live level meter: narrow rounded bars that follow the louder of the
// two levels, taller towards the middle. Bars move only when a level
// changes, each animating to its new height over 0.08 s.
Item {
    id: root

    property real micLevel: 0
    property real systemLevel: 0
    property int barCount: 9

    implicitWidth: row.implicitWidth
    implicitHeight: Math.round(20 * Theme.unit)

    AudioWaveformModel {
        id: bars
        barCount: root.barCount
        micLevel: root.micLevel
        systemLevel: root.systemLevel
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.px(3)

        Repeater {
            model: bars

            Rectangle {
                required property real heightPoints

                anchors.verticalCenter: parent.verticalCenter
                width: Theme.px(4)
                height: heightPoints * Theme.unit
                radius: Theme.px(2)
                color: bars.tone === AudioWaveformModel.Red ? Theme.hud.red
                     : bars.tone === AudioWaveformModel.Orange ? Theme.hud.orange : Theme.hud.green

                Behavior on height {
                    NumberAnimation { duration: 80; easing.type: Easing.OutQuad }
                }
            }
        }
    }

    // Coming on screen draws real heights at once.
    Component.onCompleted: bars.redraw()
}
