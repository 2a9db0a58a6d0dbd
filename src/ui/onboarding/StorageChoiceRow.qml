import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// One storage choice: symbol, title and detail, and the red check of the
// chosen one. The whole row takes clicks.
T.AbstractButton {
    id: root

    property string symbol
    property string detail
    property bool selected: false

    implicitWidth: Theme.px(410)
    implicitHeight: Theme.px(52)
    leftPadding: Theme.px(12)
    rightPadding: Theme.px(12)
    scale: pressed ? 0.985 : 1
    opacity: pressed ? 0.88 : 1

    contentItem: RowLayout {
        spacing: Theme.px(11)
        Icon {
            symbol: root.symbol
            size: 14
            color: OnboardingStyle.ink(root.selected ? 0.9 : 0.52)
            Layout.preferredWidth: Theme.px(22)
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true
            ThemedText {
                text: root.text
                size: 11.5
                weight: Font.DemiBold
                inkOpacity: 0.88
                colors: OnboardingStyle.colors
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ThemedText {
                text: root.detail
                size: 10
                inkOpacity: 0.44
                colors: OnboardingStyle.colors
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Icon {
            objectName: "mark"
            symbol: root.selected ? "checkmark.circle.fill" : "circle"
            size: 14
            color: root.selected ? Theme.alpha(OnboardingStyle.colors.red, 0.9) : OnboardingStyle.ink(0.24)
        }
    }

    background: Rectangle {
        radius: Theme.px(9)
        color: OnboardingStyle.ink(root.selected ? 0.1 : 0.045)
    }
}
