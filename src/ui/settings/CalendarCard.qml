import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings

// Which calendars name new calls: Google's through Murlane Cloud, the
// desktop's with the user's own bucket. Buttons appear only
// with Murlane Cloud and a session; the card checks when it comes on screen
// and whenever the account changes.
Card {
    id: root

    required property CalendarCardController calendar

    objectName: "calendarCard"
    title: root.calendar.title

    // On screen while its window is: the settings window is only hidden when
    // closed, so each time it is shown again the card appears again.
    readonly property bool onScreen: Window.visibility !== Window.Hidden

    onOnScreenChanged: calendar.setShown(onScreen)
    Component.onCompleted: calendar.setShown(onScreen)
    Component.onDestruction: calendar.setShown(false)

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.px(10)

        Icon {
            objectName: "calendarIcon"
            symbol: "calendar"
            size: 13
            color: {
                switch (root.calendar.tone) {
                case CalendarCardController.Good:
                    return Theme.alpha(root.colors.green, 0.86)
                case CalendarCardController.Warning:
                    return Theme.alpha(root.colors.orange, 0.9)
                default:
                    return Theme.alpha(root.colors.ink, 0.5)
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.px(2)
            ThemedText {
                text: qsTr("Meeting name auto-fill")
                size: 11.5
                weight: Font.DemiBold
                inkOpacity: 0.9
                Layout.fillWidth: true
            }
            ThemedText {
                objectName: "calendarStatus"
                text: root.calendar.statusText
                size: 10
                inkOpacity: 0.5
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        PillButton {
            objectName: "connectButton"
            visible: root.calendar.managedSignedIn
            text: root.calendar.connectTitle
            prominent: root.calendar.connectProminent
            enabled: root.calendar.connectEnabled
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Pick any Google account for calendar access — the meeting library stays on the account you signed in with.")
            onClicked: root.calendar.connectCalendar()
        }
        PillButton {
            objectName: "checkButton"
            visible: root.calendar.managedSignedIn && root.calendar.showsCheckButton
            text: root.calendar.checkTitle
            enabled: root.calendar.checkEnabled
            onClicked: root.calendar.checkAccess()
        }
    }

    Repeater {
        model: root.calendar.accounts
        delegate: RowLayout {
            required property string modelData
            Layout.fillWidth: true
            spacing: Theme.px(8)

            Icon {
                symbol: "person.crop.circle"
                size: 11
                color: Theme.alpha(root.colors.ink, 0.5)
                Layout.preferredWidth: Theme.px(13)
            }
            ThemedText {
                text: modelData
                size: 10.5
                weight: Font.Medium
                inkOpacity: 0.78
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            PillButton {
                objectName: "disconnect-" + modelData
                text: root.calendar.disconnecting === modelData ? qsTr("Disconnecting…") : qsTr("Disconnect")
                enabled: root.calendar.disconnecting.length === 0
                heightPoints: 24
                onClicked: root.calendar.disconnectAccount(modelData)
            }
        }
    }
}
