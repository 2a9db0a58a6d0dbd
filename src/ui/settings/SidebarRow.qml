import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// A row of the settings sidebar: symbol and title on a rounded highlight
// while selected. It draws its own surface, so pressing only shrinks and
// dims it a little.
T.AbstractButton {
    id: root

    property string symbol
    property bool selected: false
    readonly property Palette colors: Theme.window

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Theme.px(34)
    leftPadding: Theme.px(11)
    rightPadding: Theme.px(11)
    scale: pressed ? 0.985 : 1
    opacity: pressed ? 0.82 : 1

    Behavior on scale {
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }
    Behavior on opacity {
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }

    readonly property color ink: Theme.alpha(colors.ink, selected ? 0.9 : 0.5)

    contentItem: RowLayout {
        spacing: Theme.px(9)
        Icon {
            symbol: root.symbol
            size: 11
            color: root.ink
            Layout.preferredWidth: Theme.px(16)
        }
        Text {
            objectName: "title"
            text: root.text
            color: root.ink
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.font(11, root.selected ? Font.DemiBold : Font.Medium)
            Layout.fillWidth: true
        }
    }

    background: Rectangle {
        radius: Theme.px(7)
        color: root.selected ? Theme.alpha(root.colors.ink, 0.085) : "transparent"
    }
}
