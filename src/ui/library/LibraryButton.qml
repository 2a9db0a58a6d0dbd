import QtQuick
import Murlane.Components

// The library's rounded button: white on the accent for the main action,
// ink on a faint fill otherwise; 30 points high, 11 points semibold.
PillButton {
    fontSize: 11
    heightPoints: 30
    radiusPoints: 7
    paddingPoints: 11
    plainInkOpacity: 0.72
    prominentFill: Theme.window.accent
}
