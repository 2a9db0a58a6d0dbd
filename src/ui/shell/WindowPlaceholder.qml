import QtQuick
import Murlane.Components

// A window whose content is not part of this version yet: its title on the
// window's background, so the window opens, closes and comes back like the
// finished one will.
Rectangle {
    id: root

    required property string title

    color: Theme.window.background

    ThemedText {
        anchors.centerIn: parent
        text: root.title
        size: 15
        weight: Font.DemiBold
        inkOpacity: 0.7
    }
}
