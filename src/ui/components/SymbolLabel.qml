import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A symbol followed by a text, both in one colour: the status lines,
// banners and badges of every window.
RowLayout {
    id: root

    property string symbol
    property alias text: label.text
    property real size: 10
    property int weight: Font.Medium
    property color color: Theme.alpha(Theme.window.ink, 0.9)
    property alias maximumLineCount: label.maximumLineCount
    property alias wrapMode: label.wrapMode
    property alias horizontalAlignment: label.horizontalAlignment

    spacing: Theme.px(size * 0.4)

    Icon {
        symbol: root.symbol
        size: root.size
        color: root.color
        Layout.alignment: label.lineCount > 1 ? Qt.AlignTop : Qt.AlignVCenter
    }
    Text {
        id: label
        Layout.fillWidth: true
        // Read out as the label it is, as ThemedText is.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: root.color
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        font: Theme.font(root.size, root.weight)
    }
}
