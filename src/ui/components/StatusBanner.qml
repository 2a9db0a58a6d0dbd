import QtQuick
import Murlane.Components

// A tinted one-message banner: symbol and message in the tint, on a faint
// fill of the same tint, at most six lines.
Rectangle {
    id: root

    property string symbol
    property string message
    property color tint: Theme.window.orange

    implicitWidth: label.implicitWidth + 2 * Theme.px(11)
    implicitHeight: label.implicitHeight + 2 * Theme.px(11)
    radius: Theme.px(9)
    color: Theme.alpha(tint, 0.1)

    SymbolLabel {
        id: label
        anchors.fill: parent
        anchors.margins: Theme.px(11)
        symbol: root.symbol
        text: root.message
        size: 11
        weight: Font.Medium
        color: Theme.alpha(root.tint, 0.95)
        maximumLineCount: 6
    }
}
