import QtQuick
import QtQuick.Layouts
import Murlane.Components

// One informational row of the calendar step: symbol, title and detail.
Rectangle {
    id: root

    property string symbol
    property color symbolColor: OnboardingStyle.ink(0.5)
    property string title
    property string detail
    default property alias trailing: trailingSlot.data

    // 48 points, taller when the title or detail needs a second line.
    implicitHeight: Math.max(Theme.px(48), row.implicitHeight + 2 * Theme.px(8))
    radius: Theme.px(8)
    color: OnboardingStyle.ink(0.065)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        spacing: Theme.px(9)
        Icon {
            symbol: root.symbol
            size: 13
            color: root.symbolColor
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true
            ThemedText {
                text: root.title
                size: 11
                weight: Font.DemiBold
                inkOpacity: 0.88
                colors: OnboardingStyle.colors
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ThemedText {
                text: root.detail
                size: 10
                inkOpacity: 0.48
                colors: OnboardingStyle.colors
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
