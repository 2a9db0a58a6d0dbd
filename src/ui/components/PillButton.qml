import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// The rounded text button of the library and settings windows: prominent
// (white on red) for the one main action, else ink on a faint fill. It
// shrinks and dims a little while pressed. The defaults are the settings
// window's; the library sets its own size through the properties.
T.AbstractButton {
    id: root

    property bool prominent: false
    property string symbol
    // Work under way: a small spinner in place of the symbol.
    property bool busy: false
    property Palette colors: Theme.window
    property color prominentFill: colors.red
    property real fontSize: 10.5
    property real heightPoints: 28
    property real radiusPoints: 6
    property real paddingPoints: 10
    property real pressedScale: 0.97
    property real plainInkOpacity: 0.68
    property real plainFillOpacity: 0.075

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Theme.px(heightPoints)
    leftPadding: Theme.px(paddingPoints)
    rightPadding: Theme.px(paddingPoints)
    scale: pressed ? pressedScale : 1
    opacity: !enabled ? 0.5 : pressed ? 0.82 : 1
    hoverEnabled: true

    Behavior on scale {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }
    Behavior on opacity {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }

    readonly property color inkColor: prominent ? colors.onAccent : Theme.alpha(colors.ink, plainInkOpacity)

    contentItem: Row {
        spacing: Theme.px(root.busy ? 7 : 5)
        BusyArc {
            objectName: "busyIndicator"
            visible: root.busy
            size: root.fontSize
            color: root.inkColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon {
            symbol: root.busy ? "" : root.symbol
            size: root.fontSize
            color: root.inkColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text
            color: root.inkColor
            textFormat: Text.PlainText
            font: Theme.font(root.fontSize, Font.DemiBold)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: Theme.px(root.radiusPoints)
        color: root.prominent ? Theme.alpha(root.prominentFill, 0.9)
                              : Theme.alpha(root.colors.ink, root.plainFillOpacity)
    }
}
