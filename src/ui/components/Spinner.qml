import QtQuick
import Murlane.Components

// The text spinner: a Braille frame that advances every 0.08 s in step with
// the clock, so all spinners on screen show the same frame.
Text {
    id: root

    property real size: 18
    property Palette colors: Theme.hud
    // The moment whose frame is shown; advanced by the timer while visible.
    property date now: new Date()

    text: SpinnerFrames.frameAt(now)
    color: Theme.alpha(colors.ink, 0.7)
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    font: Theme.monoFont(size, Font.Medium)

    Timer {
        interval: SpinnerFrames.interval
        repeat: true
        running: root.visible
        onTriggered: root.now = new Date()
    }
}
