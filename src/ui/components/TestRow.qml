import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A connection test: its status line and a "Test" button that is disabled
// while the test runs.
RowLayout {
    id: root

    property ConnectionCheck check
    property string idleText
    property alias buttonText: button.text
    property Palette colors: Theme.window

    signal test()

    spacing: Theme.px(8)

    CheckStatus {
        Layout.fillWidth: true
        check: root.check
        idleText: root.idleText
        colors: root.colors
    }
    PillButton {
        id: button
        objectName: "testButton"
        text: qsTr("Test")
        colors: root.colors
        enabled: !root.check || root.check.state !== ConnectionCheck.Running
        onClicked: root.test()
    }
}
