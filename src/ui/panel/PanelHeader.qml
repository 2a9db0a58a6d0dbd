import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// The panel's top row: a status dot (red while recording), the product name
// and three glyph buttons: settings, collapse or expand, and quit.
Item {
    id: root

    required property FloatingPanelController controller

    implicitWidth: Theme.panelColumnWidth
    implicitHeight: row.implicitHeight + 2 * Theme.px(8)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        anchors.topMargin: Theme.px(8)
        anchors.bottomMargin: Theme.px(8)
        spacing: Theme.px(8)

        Rectangle {
            objectName: "statusDot"
            Layout.preferredWidth: Theme.px(6)
            Layout.preferredHeight: Theme.px(6)
            radius: width / 2
            color: root.controller.isRecording ? Theme.hud.red : Theme.alpha(Theme.hud.ink, 0.35)
        }
        ThemedText {
            colors: Theme.hud
            text: qsTr("Murlane")
            size: 12
            weight: Font.DemiBold
            inkOpacity: 0.9
        }
        Item {
            Layout.fillWidth: true
        }
        GlyphButton {
            objectName: "settingsButton"
            symbol: "gearshape"
            enabled: root.controller.settingsEnabled
            toolTip: qsTr("Settings")
            onClicked: root.controller.openSettings()
        }
        GlyphButton {
            objectName: "collapseButton"
            symbol: root.controller.isCollapsed ? "chevron.down" : "chevron.up"
            onClicked: root.controller.toggleCollapsed()
        }
        GlyphButton {
            objectName: "quitButton"
            symbol: "power"
            onClicked: root.controller.quit()
        }
    }
}
