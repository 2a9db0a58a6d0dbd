import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings

// The fixed sidebar: the product's name, one row per section, and at the
// bottom the feedback link and the note that there is nothing to save.
Rectangle {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window

    color: colors.sidebar

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.px(50)
            Layout.leftMargin: Theme.px(16)
            Layout.rightMargin: Theme.px(16)
            spacing: Theme.px(8)

            Rectangle {
                implicitWidth: Theme.px(7)
                implicitHeight: Theme.px(7)
                radius: width / 2
                color: root.colors.red
            }
            ThemedText {
                text: qsTr("Murlane")
                size: 13
                weight: Font.DemiBold
                inkOpacity: 0.9
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(8)
            Layout.rightMargin: Theme.px(8)
            spacing: Theme.px(4)

            Repeater {
                model: root.controller.sections
                delegate: SidebarRow {
                    required property var model
                    objectName: "section-" + model.section
                    Layout.fillWidth: true
                    text: model.title
                    symbol: model.symbol
                    selected: root.controller.section === model.section
                    onClicked: root.controller.section = model.section
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        SidebarRow {
            objectName: "feedback"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(8)
            Layout.rightMargin: Theme.px(8)
            text: qsTr("Bugs and feedback")
            symbol: "ladybug"
            onClicked: root.controller.openFeedback()
        }
        ThemedText {
            Layout.fillWidth: true
            Layout.margins: Theme.px(16)
            text: qsTr("Changes save automatically")
            size: 9
            weight: Font.Medium
            inkOpacity: 0.3
            wrapMode: Text.Wrap
        }
    }
}
