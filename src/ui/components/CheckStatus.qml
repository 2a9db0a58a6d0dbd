import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The status line of a key or connection test, from its ConnectionCheck:
// idle (a hint), running (spinner and "Testing…"), success in green, failure
// in orange. The defaults are the settings window's; the onboarding sets its
// own idle symbol, running text, size and line limit.
RowLayout {
    id: root

    property ConnectionCheck check
    property string idleText
    property string idleSymbol: "lock.fill"
    property string runningText: qsTr("Testing connection…")
    property real size: 9.5
    // 0: as many lines as the message needs.
    property int maximumLineCount: 0
    property Palette colors: Theme.window

    readonly property int state: check ? check.state : ConnectionCheck.Idle
    readonly property color tint: {
        switch (state) {
        case ConnectionCheck.Success:
            return Theme.alpha(colors.green, 0.86)
        case ConnectionCheck.Failure:
            return Theme.alpha(colors.orange, 0.9)
        case ConnectionCheck.Running:
            return Theme.alpha(colors.ink, 0.5)
        default:
            return Theme.alpha(colors.ink, 0.42)
        }
    }

    spacing: Theme.px(6)

    BusyArc {
        objectName: "busy"
        visible: root.state === ConnectionCheck.Running
        size: root.size
        color: root.tint
    }
    SymbolLabel {
        objectName: "line"
        Layout.fillWidth: true
        symbol: {
            switch (root.state) {
            case ConnectionCheck.Success:
                return "checkmark.circle.fill"
            case ConnectionCheck.Failure:
                return "exclamationmark.triangle.fill"
            case ConnectionCheck.Running:
                return ""
            default:
                return root.idleSymbol
            }
        }
        text: {
            switch (root.state) {
            case ConnectionCheck.Running:
                return root.runningText
            case ConnectionCheck.Success:
            case ConnectionCheck.Failure:
                return root.check.message
            default:
                return root.idleText
            }
        }
        size: root.size
        weight: Font.Medium
        color: root.tint
        maximumLineCount: root.maximumLineCount > 0 ? root.maximumLineCount : 1000
    }
}
