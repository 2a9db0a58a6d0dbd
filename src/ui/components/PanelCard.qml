import QtQuick
import Murlane.Components

// The control panel's card: a dark rounded card with a faint outline. Its
// children are clipped to the card.
Rectangle {
    id: root

    property Palette colors: Theme.hud
    default property alias content: inner.data

    radius: Theme.panelRadius
    color: colors.background

    Item {
        id: inner
        anchors.fill: parent
        clip: true
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: Theme.hairline
        border.color: Theme.alpha(root.colors.ink, 0.08)
    }
}
