import QtQuick
import QtQuick.Controls as QQC
import QtQuick.Layouts
import Murlane.Components

// One titled card of the meeting detail: the title in capitals with its
// symbol, a copy button when there is a copy text (also an empty one), and
// the section's content below. The button confirms only a copy that reached
// the clipboard.
Rectangle {
    id: root

    property string title
    property string symbol
    // A string, or null for no copy button.
    property var copyText: null
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 2 * Theme.px(16)
    radius: Theme.px(12)
    color: Theme.alpha(Theme.window.ink, 0.045)
    border.width: Theme.hairline
    border.color: Theme.alpha(Theme.window.ink, 0.055)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.px(16)
        spacing: Theme.px(10)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(10)
            SymbolLabel {
                symbol: root.symbol
                text: root.title.toUpperCase()
                size: 11
                weight: Font.DemiBold
                color: Theme.alpha(Theme.window.ink, 0.54)
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true }
            CopyButton {
                visible: root.copyText !== null && root.copyText !== undefined
                copyText: visible ? root.copyText : ""
                QQC.ToolTip.visible: hovered
                QQC.ToolTip.delay: 600
                QQC.ToolTip.text: qsTr("Copy ") + root.title.toLowerCase()
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: Theme.px(10)
        }
    }
}
