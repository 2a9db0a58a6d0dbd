import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// "What to keep after this call": the running call's four switches, a
// divider between the recordings and the deliveries. A flip asks the
// recorder; the mark shows what the recorder then holds.
PopupMenu {
    id: root

    required property KeepOptionsModel options

    menuWidth: 230

    Repeater {
        model: root.options

        ColumnLayout {
            id: entry
            required property int index
            required property string title
            required property bool checked
            required property bool enabled
            required property bool startsGroup

            Layout.fillWidth: true
            spacing: 0

            Rectangle {
                visible: entry.startsGroup
                Layout.fillWidth: true
                Layout.topMargin: Theme.px(4)
                Layout.bottomMargin: Theme.px(4)
                implicitHeight: Theme.hairline
                color: Theme.alpha(Theme.window.ink, 0.12)
            }
            PopupMenuItem {
                objectName: "keepOption" + entry.index
                text: entry.title
                marked: entry.checked
                enabled: entry.enabled
                onClicked: {
                    root.options.toggle(entry.index, !entry.checked)
                    root.close()
                }
            }
        }
    }
}
