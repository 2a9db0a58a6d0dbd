import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The calendar sources under the Coming up list: a row per connected Google
// account (Remove), the Google row (Connect, or add another account) and,
// while the desktop's calendars may not be read, a row to allow them.
Rectangle {
    id: root

    required property UpcomingEventsController upcoming

    implicitHeight: rows.implicitHeight
    radius: Theme.px(9)
    color: Theme.alpha(Theme.window.ink, 0.05)
    border.width: Theme.hairline
    border.color: Theme.alpha(Theme.window.ink, 0.06)

    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.px(30)
        implicitHeight: Theme.hairline
        color: Theme.alpha(Theme.window.ink, 0.06)
    }

    component SourceRow: RowLayout {
        id: sourceRow
        property string symbol
        property string title
        property string subtitle
        property string actionText
        property string help
        property bool actionEnabled: true
        signal action()

        Layout.fillWidth: true
        Layout.leftMargin: Theme.px(9)
        Layout.rightMargin: Theme.px(9)
        Layout.topMargin: Theme.px(7)
        Layout.bottomMargin: Theme.px(7)
        spacing: Theme.px(8)

        Icon {
            Layout.preferredWidth: Theme.px(14)
            symbol: sourceRow.symbol
            size: 10.5
            color: Theme.alpha(Theme.window.ink, 0.45)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.px(1)
            ThemedText {
                Layout.fillWidth: true
                text: sourceRow.title
                size: 10.5
                weight: Font.DemiBold
                inkOpacity: 0.78
                wrapMode: Text.WrapAnywhere
            }
            ThemedText {
                Layout.fillWidth: true
                text: sourceRow.subtitle
                size: 9.5
                weight: Font.Medium
                inkOpacity: 0.42
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        Item { Layout.minimumWidth: Theme.px(8) }
        PillButton {
            text: sourceRow.actionText
            enabled: sourceRow.actionEnabled
            fontSize: 10
            heightPoints: 22
            paddingPoints: 9
            plainInkOpacity: 0.88
            plainFillOpacity: 0.1
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: sourceRow.help
            onClicked: sourceRow.action()
        }
    }

    ColumnLayout {
        id: rows
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        Repeater {
            model: root.upcoming.calendarEmails
            delegate: ColumnLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 0
                SourceRow {
                    symbol: "calendar"
                    title: modelData
                    subtitle: qsTr("Google Calendar")
                    actionText: qsTr("Remove")
                    help: qsTr("Stop reading this account's calendars")
                    onAction: root.upcoming.removeCalendarAccount(modelData)
                }
                Separator {}
            }
        }

        readonly property bool hasAccounts: root.upcoming.calendarEmails.length > 0
        SourceRow {
            symbol: rows.hasAccounts ? "plus" : "calendar.badge.plus"
            title: rows.hasAccounts ? qsTr("Add another Google account") : qsTr("Google Calendar")
            subtitle: root.upcoming.googleCalendarStatus
            actionText: root.upcoming.googleCalendarAction
            actionEnabled: !root.upcoming.isConnectingCalendar
            help: root.upcoming.canConnectGoogleCalendar
                  ? qsTr("Grant read-only calendar access for any Google account \u2014 your meeting library stays on the account you signed in with.")
                  : qsTr("Google calendars are read through a Murlane Cloud account; choose the storage and sign in in Settings.")
            onAction: root.upcoming.connectGoogleCalendar()
        }

        Separator { visible: !root.upcoming.localCalendarGranted }
        SourceRow {
            visible: !root.upcoming.localCalendarGranted
            symbol: "desktopcomputer"
            title: qsTr("Desktop calendars")
            subtitle: qsTr("Not connected")
            actionText: qsTr("Allow")
            help: qsTr("Include calendars from the desktop's calendar service")
            onAction: root.upcoming.allowMacCalendars()
        }
    }
}
