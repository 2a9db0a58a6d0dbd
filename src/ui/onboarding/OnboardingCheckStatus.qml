import QtQuick
import Murlane.Components

// The status line of a key or bucket test, as many lines as its message
// needs: a refusal names the value at fault and where to fix it.
CheckStatus {
    colors: OnboardingStyle.colors
    idleSymbol: "circle.dashed"
    runningText: qsTr("Testing…")
    size: 10
}
