import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Setup

// Microphone and screen, each with its button; while one is missing, the
// way to the sound settings or what to do instead.
ColumnLayout {
    id: root

    required property PermissionsController permissions

    spacing: Theme.px(10)

    OnboardingPermissionRow {
        objectName: "microphone"
        Layout.fillWidth: true
        symbol: "mic.fill"
        title: qsTr("Microphone")
        detail: qsTr("Your voice in the conversation")
        reason: root.permissions.microphoneReason
        granted: root.permissions.microphoneGranted
        actionTitle: root.permissions.microphoneActionTitle
        onActivated: root.permissions.requestMicrophone()
    }
    OnboardingPermissionRow {
        objectName: "screen"
        Layout.fillWidth: true
        symbol: "rectangle.dashed.badge.record"
        title: qsTr("Screen & system audio")
        detail: root.permissions.screenDetail
        reason: root.permissions.screenReason
        granted: root.permissions.screenGranted
        actionTitle: root.permissions.screenActionTitle
        onActivated: root.permissions.requestScreenCapture()
    }
    OnboardingTextButton {
        objectName: "openSettings"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.px(2)
        visible: !root.permissions.allGranted && text.length > 0
        text: root.permissions.settingsActionTitle
        inkOpacity: 0.5
        onClicked: root.permissions.openPrivacySettings()
    }
    ThemedText {
        objectName: "guidance"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.permissions.guidance
        size: 10
        weight: Font.Medium
        inkOpacity: 0.5
        colors: OnboardingStyle.colors
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
