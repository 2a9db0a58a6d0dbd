import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Onboarding

// Calendars that name new calls: Google calendars of the Murlane Cloud
// account (managed storage only) and the desktop's own calendars.
ColumnLayout {
    id: root

    required property OnboardingController controller
    readonly property bool hasGoogle: controller.calendarEmails.length > 0

    spacing: Theme.px(10)

    CalendarRow {
        objectName: "googleConnected"
        Layout.fillWidth: true
        visible: root.controller.offersGoogleCalendar && root.hasGoogle
        symbol: "checkmark.circle.fill"
        symbolColor: Theme.alpha(OnboardingStyle.colors.green, 0.9)
        title: qsTr("Google Calendar connected")
        detail: root.hasGoogle ? root.controller.calendarEmails[0] : ""
    }
    OnboardingPrimaryButton {
        objectName: "connectGoogle"
        Layout.fillWidth: true
        visible: root.controller.offersGoogleCalendar && !root.hasGoogle && root.controller.storage.signedIn
        symbol: "calendar.badge.plus"
        text: root.controller.isConnectingCalendar ? qsTr("Opening Google…") : qsTr("Connect Google Calendar")
        enabled: !root.controller.isConnectingCalendar
        onClicked: root.controller.connectGoogleCalendar()
    }
    CalendarRow {
        objectName: "signInFirst"
        Layout.fillWidth: true
        visible: root.controller.offersGoogleCalendar && !root.hasGoogle && !root.controller.storage.signedIn
        symbol: "info.circle"
        title: qsTr("Sign in first")
        detail: qsTr("Calendar connections attach to the Murlane Cloud account from the previous step")
    }

    CalendarRow {
        objectName: "desktopConnected"
        Layout.fillWidth: true
        visible: root.controller.hasDesktopCalendars
        symbol: "checkmark.circle.fill"
        symbolColor: Theme.alpha(OnboardingStyle.colors.green, 0.9)
        title: qsTr("Desktop calendars connected")
        detail: qsTr("Accounts synced to the desktop's calendar are included")
    }
    CalendarRow {
        objectName: "noDesktopCalendars"
        Layout.fillWidth: true
        visible: root.controller.localCalendarGranted && !root.controller.hasDesktopCalendars
        symbol: "info.circle"
        title: qsTr("No desktop calendar account found")
        detail: qsTr("Add one in GNOME Online Accounts or Evolution, and Murlane reads it from then on")
    }
    T.AbstractButton {
        id: allow
        objectName: "desktopAllow"
        Layout.fillWidth: true
        visible: !root.controller.localCalendarGranted
        enabled: !root.controller.isRequestingLocalCalendar
        implicitHeight: contentItem.implicitHeight
        onClicked: root.controller.requestLocalCalendarAccess()

        contentItem: CalendarRow {
            symbol: "desktopcomputer"
            symbolColor: OnboardingStyle.ink(0.6)
            title: qsTr("Use the desktop's calendars")
            detail: qsTr("Also covers Google accounts added to GNOME Online Accounts or Evolution")

            ThemedText {
                text: root.controller.isRequestingLocalCalendar ? qsTr("Asking…") : qsTr("Allow")
                size: 10
                weight: Font.DemiBold
                inkOpacity: 0.7
                colors: OnboardingStyle.colors
            }
        }
        background: Item {}
    }

    ThemedText {
        Layout.fillWidth: true
        text: qsTr("You can skip this — recording works without a calendar, and it can be connected later in Settings.")
        size: 10
        weight: Font.Medium
        inkOpacity: 0.42
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
