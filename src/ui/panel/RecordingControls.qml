import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Panel

// The expanded panel while a recording runs: stop, the running time, the
// level meter, the cloud upload's state, and on the right discard (asked
// twice), what to keep after this call, and the meeting notes side panel.
Item {
    id: root

    required property FloatingPanelController controller

    implicitWidth: Theme.panelColumnWidth
    implicitHeight: row.implicitHeight + 2 * Theme.px(6) + (notice.visible ? notice.implicitHeight : 0)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        anchors.topMargin: Theme.px(6)
        spacing: Theme.px(8)

        T.AbstractButton {
            id: stop
            objectName: "stopButton"
            // Names the button for screen readers; it draws no text.
            text: qsTr("Stop Recording")
            hoverEnabled: true
            implicitWidth: Theme.px(28)
            implicitHeight: Theme.px(28)
            onClicked: root.controller.stop()

            contentItem: Item {
                scale: stop.hovered ? 1.08 : 1.0
                Behavior on scale {
                    NumberAnimation { duration: 150; easing.type: Easing.OutQuad }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: Theme.alpha(Theme.hud.ink, 0.15)
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: Theme.px(10)
                    height: width
                    radius: Theme.px(2)
                    color: Theme.hud.ink
                }
            }
        }
        ThemedText {
            objectName: "elapsed"
            colors: Theme.hud
            text: root.controller.panel.elapsedText
            size: 12
            weight: Font.Medium
            mono: true
            inkOpacity: 1
            maximumLineCount: 1
        }
        // Nine bars are 60 x 20 points; the row has 44 x 14 for them, so the
        // meter is drawn at that scale rather than spilling over its
        // neighbours. From an hour on the clock is two or three characters
        // wider and the row would run past its column, so the meter then
        // gives up the width the row lacks: its bars come narrower, never
        // shorter, and every control stays whole.
        Item {
            id: meterFrame
            objectName: "levelMeter"
            Layout.fillWidth: true
            Layout.preferredWidth: Theme.px(44)
            Layout.maximumWidth: Theme.px(44)
            Layout.minimumWidth: Theme.px(16)
            Layout.preferredHeight: Theme.px(14)
            AudioWaveform {
                id: meter
                anchors.centerIn: parent
                transform: Scale {
                    origin.x: meter.width / 2
                    origin.y: meter.height / 2
                    xScale: 0.7 * Math.min(1, meterFrame.width / Theme.px(44))
                    yScale: 0.7
                }
                micLevel: root.controller.micLevel
                systemLevel: root.controller.systemLevel
            }
        }
        Icon {
            objectName: "cloudStatus"
            colors: Theme.hud
            symbol: root.controller.cloudUploadFailed ? "icloud.slash.fill" : "icloud.and.arrow.up.fill"
            size: 10
            color: root.controller.isCloudUploadBehind || root.controller.cloudUploadFailed ? Theme.hud.orange : Theme.alpha(Theme.hud.green, 0.82)

            HoverHandler {
                id: cloudHover
            }
            ToolTip.visible: cloudHover.hovered
            ToolTip.text: root.controller.cloudUploadStatusText
            ToolTip.delay: 600
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: Theme.px(2)
        }
        // The three buttons on the right are only as wide as their glyphs,
        // so the whole row fits the column.
        GlyphButton {
            objectName: "discardButton"
            implicitWidth: Theme.px(size * 1.05)
            symbol: "trash"
            size: 11
            restOpacity: 0.52
            hoverColor: Theme.hud.red
            toolTip: qsTr("Discard this recording")
            onClicked: root.controller.requestDiscard()
        }
        GlyphButton {
            id: keep
            objectName: "keepOptionsButton"
            implicitWidth: Theme.px(size * 1.05)
            symbol: "slider.horizontal.3"
            size: 11
            restOpacity: 0.62
            hoverOpacity: 0.62
            toolTip: qsTr("What to keep after this call")
            onClicked: keepMenu.visible ? keepMenu.close() : keepMenu.openBelow(keep)

            KeepOptionsMenu {
                id: keepMenu
                objectName: "keepOptionsMenu"
                options: root.controller.keepOptions
            }
        }
        GlyphButton {
            objectName: "sidePanelButton"
            implicitWidth: Theme.px(size * 1.05)
            symbol: "sidebar.right"
            size: 11
            restOpacity: root.controller.transcriptPanelRequested ? 0.9 : 0.52
            hoverOpacity: restOpacity
            toolTip: qsTr("Meeting notes")
            onClicked: root.controller.toggleTranscriptPanel()
        }
    }
    // The copy on disk stopped, or the upload paused: said in so many words,
    // the whole of it on the cloud icon's tip.
    ThemedText {
        id: notice
        objectName: "uploadNotice"
        visible: text.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: row.bottom
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        anchors.topMargin: Theme.px(4)
        colors: Theme.hud
        color: Theme.hud.orange
        text: root.controller.cloudUploadNotice
        size: 10
        weight: Font.Medium
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
