import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// A plain text button without a surface: "Create API key", the privacy
// settings link. Dims while pressed.
T.AbstractButton {
    id: root

    property real size: 10
    property int weight: Font.Medium
    property real inkOpacity: 0.5
    readonly property Palette colors: Theme.window

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: !enabled ? 0.4 : pressed ? 0.6 : 1
    hoverEnabled: true

    contentItem: Text {
        id: label
        text: root.text
        color: Theme.alpha(root.colors.ink, root.hovered ? Math.min(1, root.inkOpacity + 0.25) : root.inkOpacity)
        textFormat: Text.PlainText
        font: Theme.font(root.size, root.weight)
    }
}
