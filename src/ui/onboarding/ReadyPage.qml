import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The last page: everything is in place; the button opens the recorder.
ColumnLayout {
    id: root

    signal finish()

    spacing: 0

    Item { Layout.fillHeight: true }
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: Theme.px(76)
        implicitHeight: Theme.px(76)
        radius: width / 2
        color: Theme.alpha(OnboardingStyle.colors.green, 0.14)
        Icon {
            anchors.centerIn: parent
            symbol: "checkmark"
            size: 28
            color: Theme.alpha(OnboardingStyle.colors.green, 0.9)
        }
    }
    ThemedText {
        Layout.topMargin: Theme.px(20)
        Layout.fillWidth: true
        text: qsTr("You’re ready to record")
        size: 22
        weight: Font.DemiBold
        inkOpacity: 0.94
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    ThemedText {
        Layout.topMargin: Theme.px(9)
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: Theme.px(350)
        text: qsTr("Murlane will sit quietly in your system tray and appear when it detects a call.")
        size: 13
        weight: Font.Medium
        inkOpacity: 0.54
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    OnboardingPrimaryButton {
        objectName: "openRecorder"
        Layout.topMargin: Theme.px(24)
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Theme.px(160)
        text: qsTr("Open recorder")
        onClicked: root.finish()
    }
    Item { Layout.fillHeight: true }
}
