import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A titled card: the title in capitals over the card's content, on a faint
// fill with a hairline outline. Settings sections and the library's meeting
// sections are built from it; items put into `trailing` sit at the right end
// of the title row (the library's copy button).
Rectangle {
    id: root

    property string title
    property string symbol
    property Palette colors: Theme.window
    property real titleSize: 9.5
    property int titleWeight: Font.DemiBold
    property real titleOpacity: 0.38
    property real fillOpacity: 0.045
    property real outlineOpacity: 0.055
    property real radiusPoints: 11
    property real paddingPoints: 14
    property real spacingPoints: 10
    default property alias content: body.data
    property alias trailing: trailingRow.data

    implicitWidth: column.implicitWidth + 2 * Theme.px(paddingPoints)
    implicitHeight: column.implicitHeight + 2 * Theme.px(paddingPoints)
    radius: Theme.px(radiusPoints)
    color: Theme.alpha(colors.ink, fillOpacity)
    border.width: Theme.hairline
    border.color: Theme.alpha(colors.ink, outlineOpacity)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.px(root.paddingPoints)
        spacing: Theme.px(root.spacingPoints)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(6)
            visible: root.title.length > 0

            SymbolLabel {
                objectName: "title"
                Layout.fillWidth: true
                symbol: root.symbol
                text: root.title.toUpperCase()
                size: root.titleSize
                weight: root.titleWeight
                color: Theme.alpha(root.colors.ink, root.titleOpacity)
                maximumLineCount: 1
            }
            Row {
                id: trailingRow
                spacing: Theme.px(6)
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: Theme.px(root.spacingPoints)
        }
    }
}
