import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A choice with a switch, 56 high, on the card its caller gives it.
ToggleRow {
    colors: OnboardingStyle.colors
    Layout.preferredHeight: Theme.px(56)
    spacing: Theme.px(11)
    iconSlotPoints: 26
}
