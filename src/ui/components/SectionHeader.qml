import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The title of a window section with its one-line description.
ColumnLayout {
    id: root

    property string title
    property string description
    property Palette colors: Theme.window

    spacing: Theme.px(5)

    ThemedText {
        text: root.title
        size: 20
        weight: Font.DemiBold
        inkOpacity: 0.9
        colors: root.colors
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ThemedText {
        text: root.description
        size: 11
        inkOpacity: 0.5
        colors: root.colors
        wrapMode: Text.Wrap
        visible: text.length > 0
        Layout.fillWidth: true
    }
}
