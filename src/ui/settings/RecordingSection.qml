import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings
import Murlane.Setup

// "Recording": the defaults for new calls, the two capture switches and a
// note on where captured media go.
ColumnLayout {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window
    readonly property CallDefaultsController defaults: controller.callDefaults

    spacing: Theme.px(14)

    component SwitchRow: ToggleRow {
        Layout.fillWidth: true
        Layout.topMargin: Theme.px(10)
        Layout.bottomMargin: Theme.px(10)
    }
    component RowDivider: Divider {
        Layout.fillWidth: true
    }

    Card {
        objectName: "defaultsCard"
        Layout.fillWidth: true
        title: qsTr("New call defaults")
        spacingPoints: 0

        SwitchRow {
            objectName: "keepScreenToggle"
            title: qsTr("Keep screen recording")
            detail: qsTr("Stream the call video directly to your selected storage")
            checked: root.defaults.keepScreenRecording
            onToggled: value => root.defaults.keepScreenRecording = value
        }
        RowDivider {}
        SwitchRow {
            objectName: "keepAudioToggle"
            title: qsTr("Keep audio recording")
            detail: qsTr("Stream a separate call-audio file to your selected storage")
            checked: root.defaults.keepAudioRecording
            onToggled: value => root.defaults.keepAudioRecording = value
        }
        RowDivider {}
        SwitchRow {
            objectName: "storeTranscriptToggle"
            title: qsTr("Store transcript")
            detail: qsTr("Make the transcript searchable in Meetings")
            checked: root.defaults.storeTranscriptInCloud
            onToggled: value => root.defaults.storeTranscriptInCloud = value
        }
        RowDivider {}
        SwitchRow {
            objectName: "sendToWebhookToggle"
            title: qsTr("Send to webhook")
            detail: qsTr("Deliver metadata and generated recordings after analysis")
            checked: root.defaults.sendToWebhook
            onToggled: value => root.defaults.sendToWebhook = value
        }
    }

    Card {
        objectName: "captureCard"
        Layout.fillWidth: true
        title: qsTr("Capture")
        spacingPoints: 0

        SwitchRow {
            objectName: "borderToggle"
            title: qsTr("Show recording border")
            detail: qsTr("Draw a red outline around the captured display")
            checked: root.defaults.showRecordingBorder
            onToggled: value => root.defaults.showRecordingBorder = value
        }
        RowDivider {}
        SwitchRow {
            objectName: "detectCallsToggle"
            title: qsTr("Detect calls")
            detail: qsTr("Show a compact side prompt for Meet, Zoom, Teams, and Webex")
            checked: root.defaults.callDetectionEnabled
            onToggled: value => root.defaults.callDetectionEnabled = value
        }
    }

    Card {
        objectName: "captureStorageCard"
        Layout.fillWidth: true
        title: qsTr("Capture storage")

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.px(3)
            Layout.bottomMargin: Theme.px(3)
            spacing: Theme.px(10)

            Icon {
                symbol: "icloud.and.arrow.up.fill"
                size: 13
                color: Theme.alpha(root.colors.red, 0.9)
                Layout.preferredWidth: Theme.px(18)
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: Theme.px(3)
                ThemedText {
                    text: qsTr("Cloud-first recording")
                    size: 11.5
                    weight: Font.DemiBold
                    inkOpacity: 0.9
                    Layout.fillWidth: true
                }
                ThemedText {
                    text: qsTr("Media uploads while you record. Murlane keeps no permanent recordings folder on this computer.")
                    size: 10
                    inkOpacity: 0.5
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
