import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The frame of a counted step: the icon tile, the title, one or two
// sentences and the step's own controls, centred.
Item {
    id: root

    property string symbol
    property string title
    property string bodyText
    default property alias content: body.data
    property real contentSpacing: 10

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillHeight: true; Layout.minimumHeight: Theme.px(20) }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: Theme.px(54)
            implicitHeight: Theme.px(54)
            radius: width / 2
            color: OnboardingStyle.ink(0.08)

            WaveformGlyph {
                visible: root.symbol === "waveform"
                anchors.centerIn: parent
                width: Theme.px(22.5)
                height: Theme.px(25)
                color: OnboardingStyle.ink(0.86)
            }
            Icon {
                visible: root.symbol !== "waveform"
                anchors.centerIn: parent
                symbol: root.symbol === "waveform" ? "" : root.symbol
                size: 24
                color: OnboardingStyle.ink(0.86)
            }
        }
        ThemedText {
            objectName: "pageTitle"
            Layout.topMargin: Theme.px(17)
            Layout.fillWidth: true
            text: root.title
            size: 20
            weight: Font.DemiBold
            inkOpacity: 0.94
            colors: OnboardingStyle.colors
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        ThemedText {
            Layout.topMargin: Theme.px(8)
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Theme.px(390)
            Layout.fillWidth: true
            text: root.bodyText
            size: 12.5
            weight: Font.Medium
            inkOpacity: 0.54
            colors: OnboardingStyle.colors
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.2
        }
        ColumnLayout {
            id: body
            Layout.topMargin: Theme.px(24)
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Theme.px(410)
            Layout.preferredWidth: Theme.px(410)
            spacing: Theme.px(root.contentSpacing)
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: Theme.px(12) }
    }
}
