import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// A permission with its button: green "Allowed" that does nothing once
// granted; otherwise the caller's action title. Below, while missing, the
// reason the session gave.
Rectangle {
    id: root

    property string symbol
    property string title
    property string detail
    property string reason
    property bool granted: false
    property string actionTitle

    signal activated()

    implicitWidth: Theme.px(410)
    implicitHeight: Math.max(Theme.px(58), row.implicitHeight + 2 * Theme.px(10))
    radius: Theme.px(9)
    color: OnboardingStyle.ink(0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        spacing: Theme.px(11)

        Icon {
            symbol: root.symbol
            size: 13
            color: OnboardingStyle.ink(0.58)
            Layout.preferredWidth: Theme.px(25)
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true
            ThemedText {
                text: root.title
                size: 11.5
                weight: Font.DemiBold
                colors: OnboardingStyle.colors
                Layout.fillWidth: true
            }
            ThemedText {
                text: root.granted || root.reason.length === 0 ? root.detail : root.reason
                size: 10
                inkOpacity: 0.43
                colors: OnboardingStyle.colors
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        T.AbstractButton {
            id: action
            objectName: "actionButton"
            text: root.actionTitle
            enabled: !root.granted
            implicitWidth: label.implicitWidth + 2 * Theme.px(10)
            implicitHeight: Theme.px(27)
            scale: pressed ? 0.96 : 1
            onClicked: root.activated()

            contentItem: Text {
                id: label
                text: action.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                font: Theme.font(10.5, Font.DemiBold)
                color: root.granted ? Theme.alpha(OnboardingStyle.colors.green, 0.86) : OnboardingStyle.ink(0.82)
            }
            background: Rectangle {
                radius: Theme.px(6)
                color: OnboardingStyle.ink(root.granted ? 0.055 : 0.1)
            }
        }
    }
}
