import QtQuick
import Murlane.Components

// The status line of a key or bucket test, at most two lines.
CheckStatus {
    colors: OnboardingStyle.colors
    idleSymbol: "circle.dashed"
    runningText: qsTr("Testing…")
    size: 10
    maximumLineCount: 2
}
