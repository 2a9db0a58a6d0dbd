import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A permission with its state and the button that asks for it: "Allow" in
// red while it is missing, a grey "Allowed" that does nothing once granted.
Rectangle {
    id: root

    property string symbol
    property string title
    property string detail
    property bool granted: false
    property string actionTitle: granted ? qsTr("Allowed") : qsTr("Allow")
    property Palette colors: Theme.window

    signal activated()

    implicitWidth: row.implicitWidth + 2 * Theme.px(14)
    implicitHeight: row.implicitHeight + 2 * Theme.px(14)
    radius: Theme.px(10)
    color: Theme.alpha(colors.ink, 0.045)
    border.width: Theme.hairline
    border.color: Theme.alpha(colors.ink, 0.055)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.px(14)
        spacing: Theme.px(12)

        Icon {
            symbol: root.symbol
            size: 14
            color: Theme.alpha(root.colors.ink, 0.5)
            Layout.preferredWidth: Theme.px(24)
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true
            ThemedText {
                text: root.title
                size: 11.5
                weight: Font.DemiBold
                inkOpacity: 0.88
                colors: root.colors
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ThemedText {
                text: root.detail
                size: 10
                inkOpacity: 0.44
                colors: root.colors
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        PillButton {
            objectName: "actionButton"
            text: root.actionTitle
            prominent: !root.granted
            enabled: !root.granted
            colors: root.colors
            onClicked: root.activated()
        }
    }
}
