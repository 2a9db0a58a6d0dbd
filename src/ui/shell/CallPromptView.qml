import QtQuick
import Murlane.Components
import Murlane.Shell

// The call prompt: a red microphone badge, the call's title, where it runs,
// up to three participants and the two actions. Everything it says comes
// from the prompt's model; the window around it slides it in and out.
Rectangle {
    id: root

    required property CallPromptModel prompt

    implicitWidth: Theme.px(prompt.panelWidth)
    implicitHeight: Theme.px(prompt.panelHeight)
    radius: Theme.px(14)
    color: Qt.rgba(0.12, 0.125, 0.13, 0.98)
    border.width: Theme.hairline
    border.color: Theme.alpha(Theme.hud.ink, 0.1)

    Row {
        anchors.fill: parent
        anchors.margins: Theme.px(14)
        spacing: Theme.px(12)

        Rectangle {
            width: Theme.px(36)
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.alpha(Theme.hud.red, 0.16)
            Icon {
                anchors.centerIn: parent
                symbol: "waveform.badge.mic"
                size: 15
                color: Theme.hud.red
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - Theme.px(36) - parent.spacing
            spacing: Theme.px(3)

            ThemedText {
                objectName: "promptTitle"
                width: parent.width
                text: root.prompt.title
                colors: Theme.hud
                size: 13
                weight: Font.DemiBold
                inkOpacity: 0.92
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ThemedText {
                objectName: "promptSource"
                width: parent.width
                text: root.prompt.sourceLine
                colors: Theme.hud
                size: 10.5
                inkOpacity: 0.5
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Row {
                visible: root.prompt.hasParticipants
                width: parent.width
                spacing: Theme.px(4)
                Icon {
                    symbol: "person.2.fill"
                    size: 9.5
                    colors: Theme.hud
                    color: Theme.alpha(Theme.hud.ink, 0.48)
                    anchors.verticalCenter: parent.verticalCenter
                }
                ThemedText {
                    objectName: "promptParticipants"
                    width: parent.width - Theme.px(16)
                    text: root.prompt.participantsLine
                    colors: Theme.hud
                    size: 9.5
                    weight: Font.Medium
                    inkOpacity: 0.48
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Row {
                topPadding: Theme.px(4)
                spacing: Theme.px(8)
                PillButton {
                    objectName: "recordCallButton"
                    text: qsTr("Record call")
                    prominent: true
                    colors: Theme.hud
                    heightPoints: 27
                    onClicked: root.prompt.recordCall()
                }
                PillButton {
                    objectName: "snoozeButton"
                    text: qsTr("Snooze 15 min")
                    colors: Theme.hud
                    heightPoints: 27
                    plainInkOpacity: 0.62
                    plainFillOpacity: 0.07
                    onClicked: root.prompt.snooze()
                }
            }
        }
    }
}
