import QtQuick
import Murlane.Components

// Text in the design's font at a point size, weight and ink opacity.
Text {
    id: root

    property real size: 11
    property int weight: Font.Normal
    property bool mono: false
    property real inkOpacity: 0.9
    property Palette colors: Theme.window

    // Read out by screen readers as the label it is; Qt Quick leaves a plain
    // Text out of the accessibility tree.
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    color: Theme.alpha(colors.ink, inkOpacity)
    textFormat: Text.PlainText
    font: mono ? Theme.monoFont(size, weight) : Theme.font(size, weight)
}
