import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Panel

// The collapsed panel's one row: a round primary button whose meaning
// follows the recorder (record, stop, retry a failed save, or open the
// meetings library to recover it), a spinner in its place while a start or a
// save runs, and two lines: what is happening and a hint.
Item {
    id: root

    required property ControlPanelModel model

    implicitWidth: Theme.panelColumnWidth
    implicitHeight: row.implicitHeight + Theme.px(18)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Theme.px(12)
        anchors.rightMargin: Theme.px(12)
        spacing: Theme.px(12)

        Item {
            Layout.preferredWidth: Theme.px(32)
            Layout.preferredHeight: Theme.px(32)

            Spinner {
                anchors.centerIn: parent
                visible: root.model.primaryControl === ControlPanelModel.Spinner
                size: 18
            }
            T.AbstractButton {
                id: primary
                objectName: "primaryButton"
                anchors.fill: parent
                visible: root.model.primaryControl !== ControlPanelModel.Spinner
                onClicked: root.model.activatePrimary()

                background: Rectangle {
                    radius: width / 2
                    color: root.model.isRecording ? Theme.alpha(Theme.hud.ink, 0.15) : Theme.hud.red
                }
                contentItem: Item {
                    Rectangle {
                        anchors.centerIn: parent
                        visible: root.model.primaryControl === ControlPanelModel.Stop
                        width: Theme.px(12)
                        height: width
                        radius: Theme.px(2)
                        color: Theme.hud.ink
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: root.model.primaryControl === ControlPanelModel.Record
                        width: Theme.px(12)
                        height: width
                        radius: width / 2
                        color: Theme.alpha(Theme.hud.ink, 0.9)
                    }
                    Icon {
                        anchors.centerIn: parent
                        colors: Theme.hud
                        visible: root.model.primaryControl === ControlPanelModel.Retry
                                 || root.model.primaryControl === ControlPanelModel.OpenMeetings
                        symbol: root.model.primaryControl === ControlPanelModel.Retry ? "arrow.clockwise"
                                                                                      : "exclamationmark"
                        size: 12
                        color: Theme.hud.ink
                    }
                }
            }
        }
        ColumnLayout {
            spacing: Theme.px(2)
            Layout.fillWidth: true

            ThemedText {
                objectName: "status"
                Layout.fillWidth: true
                colors: Theme.hud
                text: root.model.compactStatusText
                size: 12
                weight: Font.Medium
                inkOpacity: 0.9
                elide: Text.ElideRight
            }
            ThemedText {
                objectName: "hint"
                Layout.fillWidth: true
                colors: Theme.hud
                text: root.model.compactHintText
                size: 11
                weight: Font.Medium
                // Times in the monospaced face so digits do not shift; the
                // retry hints are words and would not fit the column in it.
                mono: !root.model.saveFailed
                inkOpacity: 0.65
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
