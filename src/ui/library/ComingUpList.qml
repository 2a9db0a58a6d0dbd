import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The Coming up tab: the Google Calendar prompt while no Google account is
// connected and one can be (the card below says why not otherwise), then the days of the coming week, or a spinner while the first
// load runs, or the empty state when a calendar answered with nothing.
Flickable {
    id: root

    required property UpcomingEventsController upcoming

    contentWidth: width
    contentHeight: column.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0

        // Connect prompt
        Rectangle {
            objectName: "connectPrompt"
            visible: root.upcoming.calendarEmails.length === 0 && root.upcoming.canConnectGoogleCalendar
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(12)
            Layout.rightMargin: Theme.px(12)
            Layout.topMargin: Theme.px(2)
            Layout.bottomMargin: Theme.px(10)
            implicitHeight: prompt.implicitHeight + 2 * Theme.px(12)
            radius: Theme.px(10)
            color: Theme.alpha(Theme.window.ink, 0.06)
            border.width: Theme.hairline
            border.color: Theme.alpha(Theme.window.ink, 0.07)

            ColumnLayout {
                id: prompt
                anchors.fill: parent
                anchors.margins: Theme.px(12)
                spacing: Theme.px(7)
                SymbolLabel {
                    Layout.fillWidth: true
                    symbol: "calendar.badge.plus"
                    text: qsTr("Google Calendar")
                    size: 12
                    weight: Font.DemiBold
                    color: Theme.alpha(Theme.window.ink, 0.92)
                }
                ThemedText {
                    Layout.fillWidth: true
                    text: qsTr("Connect one or more Google accounts and their meetings appear here on one list \u2014 each call starts pre-named after the one you're in.")
                    size: 10.5
                    inkOpacity: 0.52
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize * 1.2 + Theme.px(2)
                }
                LibraryButton {
                    Layout.topMargin: Theme.px(3)
                    prominent: true
                    text: root.upcoming.isConnectingCalendar ? qsTr("Opening Google\u2026")
                                                               : qsTr("Connect Google Calendar")
                    enabled: !root.upcoming.isConnectingCalendar
                    onClicked: root.upcoming.connectGoogleCalendar()
                }
            }
        }

        // Days
        Column {
            objectName: "dayList"
            visible: root.upcoming.hasUpcomingEvents
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(14)
            Layout.rightMargin: Theme.px(14)
            Layout.bottomMargin: Theme.px(12)
            Repeater {
                model: root.upcoming.upcomingDays
                delegate: Column {
                    id: dayEntry
                    required property int index
                    required property string dayNumber
                    required property string month
                    required property string weekday
                    required property bool isToday
                    required property var events
                    width: parent.width
                    Rectangle {
                        visible: dayEntry.index > 0
                        x: Theme.px(4)
                        width: parent.width - 2 * Theme.px(4)
                        height: Theme.hairline
                        color: Theme.alpha(Theme.window.ink, 0.07)
                    }
                    UpcomingDayRow {
                        width: parent.width
                        dayNumber: dayEntry.dayNumber
                        month: dayEntry.month
                        weekday: dayEntry.weekday
                        isToday: dayEntry.isToday
                        events: dayEntry.events
                        adoptedEventID: root.upcoming.adoptedEventID
                        adoptionEnabled: !root.upcoming.recorderBusy
                        onAdopt: eventID => root.upcoming.adoptEvent(eventID)
                    }
                }
            }
        }

        BusyArc {
            objectName: "upcomingSpinner"
            visible: !root.upcoming.hasUpcomingEvents && root.upcoming.isLoadingUpcomingEvents
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.px(40)
        }

        ColumnLayout {
            objectName: "upcomingEmptyState"
            visible: !root.upcoming.hasUpcomingEvents && !root.upcoming.isLoadingUpcomingEvents
                     && (root.upcoming.googleCalendarActive || root.upcoming.localCalendarGranted)
            // The wrapped line caps the column's width: centre the narrower column.
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: Theme.px(56)
            spacing: Theme.px(9)
            Icon {
                Layout.alignment: Qt.AlignHCenter
                symbol: "calendar"
                size: 24
                color: Theme.alpha(Theme.window.ink, 0.22)
            }
            ThemedText {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Nothing on the calendar")
                size: 12
                weight: Font.Medium
                inkOpacity: 0.58
            }
            ThemedText {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: Theme.px(220)
                text: qsTr("Ongoing and upcoming meetings from your connected calendars will appear here, ready to record.")
                size: 10
                inkOpacity: 0.38
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
