import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Panel

// The side panel's placeholder while it has nothing to show, and after a
// failed save: a spinner while a start or a save runs (else the waveform
// symbol), what the recorder is doing or how the last save ended, and after a
// failure its text with Retry when the recording can be saved again.
ColumnLayout {
    id: root

    required property ControlPanelModel model

    spacing: Theme.px(8)

    Item {
        Layout.preferredHeight: Theme.px(38) - root.spacing
    }
    Spinner {
        Layout.alignment: Qt.AlignHCenter
        visible: root.model.emptyStateShowsSpinner
        size: 18
    }
    Icon {
        Layout.alignment: Qt.AlignHCenter
        visible: !root.model.emptyStateShowsSpinner
        colors: Theme.hud
        symbol: "waveform"
        size: 18
        color: Theme.alpha(Theme.hud.ink, 0.34)
    }
    ThemedText {
        objectName: "message"
        Layout.fillWidth: true
        colors: Theme.hud
        text: root.model.emptyStateMessage
        size: 11
        weight: Font.Medium
        inkOpacity: 0.45
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Text {
        objectName: "failure"
        Layout.fillWidth: true
        visible: root.model.saveFailed
        text: root.model.failureMessage
        textFormat: Text.PlainText
        color: Theme.alpha(Theme.hud.orange, 0.9)
        font: Theme.font(10)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    T.AbstractButton {
        objectName: "retryButton"
        Layout.alignment: Qt.AlignHCenter
        visible: root.model.saveFailed && root.model.emptyStateOffersRetry
        implicitWidth: retryLabel.implicitWidth
        implicitHeight: retryLabel.implicitHeight
        onClicked: root.model.retry()

        contentItem: ThemedText {
            id: retryLabel
            colors: Theme.hud
            text: qsTr("Retry")
            size: 10
            weight: Font.Medium
            inkOpacity: 0.75
        }
    }
}
