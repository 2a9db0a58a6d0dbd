import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// The small on/off switch of the settings and onboarding rows, red when on.
T.AbstractButton {
    id: root

    property Palette colors: Theme.window

    checkable: true
    implicitWidth: Theme.px(26)
    implicitHeight: Theme.px(15)
    opacity: enabled ? 1 : 0.46

    background: Rectangle {
        radius: height / 2
        color: root.checked ? root.colors.red : Theme.alpha(root.colors.ink, 0.18)

        Behavior on color {
            enabled: !Theme.reduceMotion
            ColorAnimation { duration: 120 }
        }
    }
    contentItem: Item {
        Rectangle {
            id: knob
            width: root.height - 2 * Theme.hairline - 2
            height: width
            radius: width / 2
            y: (root.height - height) / 2
            x: root.checked ? root.width - width - y : y
            color: "white"
            border.width: root.colors.dark ? 0 : Theme.hairline
            border.color: Theme.alpha(root.colors.ink, 0.12)

            Behavior on x {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
            }
        }
    }
}
