import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// One selectable choice of a set (the storage choice): symbol, title and
// detail, and a check circle that is filled red on the chosen row. The whole
// row is the click target.
T.AbstractButton {
    id: root

    property string symbol
    property string detail
    property bool selected: false
    property Palette colors: Theme.window
    property real heightPoints: 50
    property real radiusPoints: 8
    property real iconSlotPoints: 20
    property real selectedFillOpacity: 0.085
    property real fillOpacity: 0.025

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Theme.px(heightPoints)
    leftPadding: Theme.px(11)
    rightPadding: Theme.px(11)
    scale: pressed ? 0.985 : 1
    opacity: pressed ? 0.82 : 1

    Behavior on scale {
        enabled: !Theme.reduceMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }

    contentItem: RowLayout {
        spacing: Theme.px(11)

        Icon {
            symbol: root.symbol
            size: 13
            color: Theme.alpha(root.colors.ink, 0.86)
            Layout.preferredWidth: Theme.px(root.iconSlotPoints)
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true
            ThemedText {
                text: root.text
                size: 11.5
                weight: Font.DemiBold
                inkOpacity: 0.86
                colors: root.colors
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ThemedText {
                text: root.detail
                size: 10
                inkOpacity: 0.43
                colors: root.colors
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Icon {
            objectName: "mark"
            symbol: root.selected ? "checkmark.circle.fill" : "circle"
            size: 13
            color: root.selected ? root.colors.red : Theme.alpha(root.colors.ink, 0.2)
        }
    }

    background: Rectangle {
        radius: Theme.px(root.radiusPoints)
        color: Theme.alpha(root.colors.ink, root.selected ? root.selectedFillOpacity : root.fillOpacity)
    }
}
