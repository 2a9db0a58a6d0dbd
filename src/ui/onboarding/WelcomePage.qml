import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The first page: the program's badge, what it does, and the way in.
ColumnLayout {
    id: root

    signal start()

    spacing: 0

    Item { Layout.fillHeight: true }
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: Theme.px(82)
        implicitHeight: Theme.px(82)
        radius: width / 2
        color: OnboardingStyle.ink(0.08)
        WaveformGlyph {
            anchors.centerIn: parent
            width: parent.width * 45 / 108
            height: parent.height * 50 / 108
            color: OnboardingStyle.ink(0.9)
        }
    }
    ThemedText {
        Layout.topMargin: Theme.px(22)
        Layout.fillWidth: true
        text: qsTr("Murlane saves and transcribes your calls without extra subscriptions")
        size: 22
        weight: Font.DemiBold
        inkOpacity: 0.94
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    ThemedText {
        Layout.topMargin: Theme.px(10)
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: Theme.px(350)
        text: qsTr("Setup takes about two minutes.")
        size: 13
        weight: Font.Medium
        inkOpacity: 0.56
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    OnboardingPrimaryButton {
        objectName: "setUp"
        Layout.topMargin: Theme.px(26)
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Theme.px(168)
        text: qsTr("Set up Murlane")
        onClicked: root.start()
    }
    Item { Layout.fillHeight: true }
}
