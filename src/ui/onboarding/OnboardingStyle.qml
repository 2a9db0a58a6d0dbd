pragma Singleton
import QtQuick
import Murlane.Components

// The onboarding's own look: light content on a dark translucent card,
// whatever the desktop uses, and the two curves its motion follows.
QtObject {
    readonly property Palette colors: Theme.hud
    // Page changes and the progress capsules (0.24 s), hover and press (0.16 s).
    readonly property var stepCurve: [0.23, 1, 0.32, 1, 1, 1]
    readonly property int stepDuration: 240
    readonly property int quickDuration: 160

    function ink(opacity) {
        // The singleton may already be gone while a view is torn down.
        return colors ? Theme.alpha(colors.ink, opacity) : "transparent"
    }
}
