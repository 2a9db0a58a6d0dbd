import QtQuick
import Murlane.Components

// One line saying whether something is ready.
SymbolLabel {
    property bool ready: false
    property string readyText
    property string pendingText

    symbol: ready ? "checkmark.circle.fill" : "circle.dashed"
    text: ready ? readyText : pendingText
    size: 10
    weight: Font.Medium
    color: ready ? Theme.alpha(OnboardingStyle.colors.green, 0.85) : OnboardingStyle.ink(0.42)
    maximumLineCount: 2
}
