import QtQuick
import Murlane.Components

// A hairline across its container.
Rectangle {
    property Palette colors: Theme.window
    property real inkOpacity: 0.06

    implicitWidth: Theme.hairline
    implicitHeight: Theme.hairline
    color: Theme.alpha(colors.ink, inkOpacity)
}
