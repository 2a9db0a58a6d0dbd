import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// A plain text button of the onboarding ("Back", "Test key", "Sign out"...).
T.AbstractButton {
    id: root

    property real size: 10
    property int weight: Font.Medium
    property real inkOpacity: 0.52

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight + Theme.px(6)
    scale: pressed ? 0.96 : 1
    opacity: !enabled ? 0.4 : pressed ? 0.88 : 1

    contentItem: Text {
        id: label
        text: root.text
        color: OnboardingStyle.ink(root.inkOpacity)
        textFormat: Text.PlainText
        font: Theme.font(root.size, root.weight)
        verticalAlignment: Text.AlignVCenter
    }
}
