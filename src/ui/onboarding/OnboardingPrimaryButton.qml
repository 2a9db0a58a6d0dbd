import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// The red primary button of a page: optional symbol and title, centred in
// the width the caller gives; faded and deaf while disabled.
T.AbstractButton {
    id: root

    property string symbol

    implicitWidth: Theme.px(118)
    implicitHeight: Theme.px(34)
    hoverEnabled: true
    scale: pressed ? 0.975 : 1
    opacity: pressed ? 0.88 : 1

    Behavior on scale {
        NumberAnimation { duration: OnboardingStyle.quickDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: OnboardingStyle.stepCurve }
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: Theme.px(7)
            Icon {
                symbol: root.symbol
                size: 11
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: root.text
                color: "white"
                textFormat: Text.PlainText
                font: Theme.font(11.5, Font.DemiBold)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: Theme.px(8)
        color: Theme.alpha(OnboardingStyle.colors.red, !root.enabled ? 0.32 : root.hovered ? 1.0 : 0.88)

        Behavior on color {
            ColorAnimation { duration: OnboardingStyle.quickDuration }
        }
    }
}
