import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings

// "Account & Storage": where meeting memory and recordings are stored, the
// account or bucket credentials for that place, and the calendar card last.
ColumnLayout {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window

    spacing: Theme.px(14)

    CalendarCard {
        objectName: "calendarCard"
        Layout.fillWidth: true
        calendar: root.controller.calendar
    }
}
