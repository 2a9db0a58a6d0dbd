import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings
import Murlane.Setup

// "Permissions": whether this desktop session lets Murlane record the
// microphone and the screen with its sound, each row saying why not, and
// the way to the sound settings.
ColumnLayout {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window
    readonly property PermissionsController permissions: controller.permissions

    spacing: Theme.px(10)

    PermissionRow {
        objectName: "microphoneRow"
        Layout.fillWidth: true
        symbol: "mic.fill"
        title: qsTr("Microphone")
        detail: root.permissions.microphoneGranted || root.permissions.microphoneReason.length === 0
                ? qsTr("Your voice in the conversation") : root.permissions.microphoneReason
        granted: root.permissions.microphoneGranted
        actionTitle: root.permissions.microphoneActionTitle
        onActivated: root.permissions.requestMicrophone()
    }
    PermissionRow {
        objectName: "screenRow"
        Layout.fillWidth: true
        symbol: "rectangle.dashed.badge.record"
        title: qsTr("Screen & system audio")
        detail: root.permissions.screenGranted || root.permissions.screenReason.length === 0
                ? root.permissions.screenDetail : root.permissions.screenReason
        granted: root.permissions.screenGranted
        actionTitle: root.permissions.screenActionTitle
        onActivated: root.permissions.requestScreenCapture()
    }
    LinkButton {
        objectName: "soundSettingsLink"
        Layout.topMargin: Theme.px(4)
        Layout.alignment: Qt.AlignHCenter
        visible: root.permissions.settingsActionTitle.length > 0
        text: root.permissions.settingsActionTitle
        size: 10.5
        weight: Font.DemiBold
        onClicked: root.permissions.openPrivacySettings()
    }
    ThemedText {
        objectName: "permissionGuidance"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.permissions.guidance
        size: 10
        inkOpacity: 0.5
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
