import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A setting with a switch: optional symbol, title and detail, the switch at
// the right end. `checked` shows the setting; a flip of the switch emits
// toggled(newValue) and leaves storing it to the owner, so the row always
// shows what is stored.
RowLayout {
    id: root

    property string symbol
    property string title
    property string detail
    property bool checked: false
    property Palette colors: Theme.window
    property real iconSlotPoints: 26

    signal toggled(bool value)

    spacing: Theme.px(12)
    opacity: enabled ? 1 : 0.46

    Icon {
        symbol: root.symbol
        size: 13
        color: Theme.alpha(root.colors.ink, 0.5)
        Layout.preferredWidth: Theme.px(root.iconSlotPoints)
    }
    ColumnLayout {
        spacing: Theme.px(2)
        Layout.fillWidth: true
        ThemedText {
            text: root.title
            size: 11.5
            weight: Font.DemiBold
            inkOpacity: 0.88
            colors: root.colors
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ThemedText {
            text: root.detail
            size: 10
            inkOpacity: 0.44
            colors: root.colors
            wrapMode: Text.Wrap
            visible: text.length > 0
            Layout.fillWidth: true
        }
    }
    MiniSwitch {
        id: toggle
        objectName: "switch"
        colors: root.colors
        checked: root.checked
        onToggled: {
            const value = checked
            // Show the stored value again; the owner's binding moves it.
            checked = Qt.binding(() => root.checked)
            root.toggled(value)
        }
    }
}
