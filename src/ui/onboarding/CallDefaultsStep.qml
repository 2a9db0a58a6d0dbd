import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Setup

// The three recording defaults of new calls, on one card.
Rectangle {
    id: root

    required property CallDefaultsController defaults

    implicitHeight: rows.implicitHeight
    radius: Theme.px(10)
    color: OnboardingStyle.ink(0.055)

    component RowDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.px(48)
        implicitHeight: Theme.hairline
        color: OnboardingStyle.ink(0.08)
    }

    ColumnLayout {
        id: rows
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        spacing: 0

        OnboardingToggleRow {
            objectName: "keepScreen"
            Layout.fillWidth: true
            symbol: "rectangle.on.rectangle"
            title: qsTr("Keep screen recording")
            detail: qsTr("Stream the call video directly to cloud storage")
            checked: root.defaults.keepScreenRecording
            onToggled: (value) => root.defaults.keepScreenRecording = value
        }
        RowDivider {}
        OnboardingToggleRow {
            objectName: "keepAudio"
            Layout.fillWidth: true
            symbol: "waveform"
            title: qsTr("Keep audio recording")
            detail: qsTr("Stream a separate call-audio file to cloud storage")
            checked: root.defaults.keepAudioRecording
            onToggled: (value) => root.defaults.keepAudioRecording = value
        }
        RowDivider {}
        OnboardingToggleRow {
            objectName: "storeTranscript"
            Layout.fillWidth: true
            symbol: "text.quote"
            title: qsTr("Store transcript")
            detail: qsTr("Make the transcript searchable in Meetings")
            checked: root.defaults.storeTranscriptInCloud
            onToggled: (value) => root.defaults.storeTranscriptInCloud = value
        }
    }
}
