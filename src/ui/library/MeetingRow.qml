import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Library

// One past meeting: a bar (the accent when selected), the title with its
// status symbol, and a line with the date, the first participants and the
// symbols of the recordings it keeps. Everything it shows comes from the
// list model's roles; the row computes nothing.
T.AbstractButton {
    id: root

    required property string meetingID
    required property string title
    required property string dateText
    required property string participantsText
    required property int status
    required property bool screenAvailable
    required property bool audioAvailable
    required property bool selected
    required property bool deletable

    signal activated()
    signal contextMenuRequested()

    implicitHeight: row.implicitHeight + 2 * Theme.px(9)
    scale: pressed ? 0.985 : 1
    opacity: pressed ? 0.86 : 1
    onClicked: activated()

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.contextMenuRequested()
    }

    background: Rectangle {
        radius: Theme.px(8)
        color: root.selected ? Theme.alpha(Theme.window.ink, 0.085) : "transparent"
    }

    contentItem: Item {
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: Theme.px(8)
            anchors.rightMargin: Theme.px(8)
            spacing: Theme.px(10)

            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: Theme.px(3)
                implicitHeight: Theme.px(34)
                radius: Theme.px(3)
                color: root.selected ? Theme.window.accent : Theme.alpha(Theme.window.ink, 0.16)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.px(5)
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.px(6)
                    ThemedText {
                        Layout.fillWidth: true
                        text: root.title
                        size: 12
                        weight: Font.DemiBold
                        inkOpacity: root.selected ? 0.94 : 0.78
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Icon {
                        visible: root.status === MeetingListModel.SaveFailed
                        symbol: "exclamationmark.triangle.fill"
                        color: Theme.window.orange
                    }
                    Icon {
                        visible: root.status === MeetingListModel.WebhookFailed
                        symbol: "arrow.triangle.2.circlepath.circle.fill"
                        color: Theme.window.orange
                    }
                    BusyArc {
                        visible: root.status === MeetingListModel.Processing
                        size: 9
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.px(6)
                    ThemedText {
                        text: root.dateText
                        size: 9
                        weight: Font.Medium
                        inkOpacity: 0.4
                    }
                    ThemedText {
                        visible: root.participantsText.length > 0
                        text: "\u00b7"
                        size: 9
                        weight: Font.Medium
                        inkOpacity: 0.4
                    }
                    ThemedText {
                        Layout.fillWidth: true
                        visible: root.participantsText.length > 0
                        text: root.participantsText
                        size: 9
                        weight: Font.Medium
                        inkOpacity: 0.4
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        Layout.fillWidth: root.participantsText.length === 0
                        Layout.minimumWidth: Theme.px(2)
                    }
                    Icon {
                        visible: root.screenAvailable
                        symbol: "rectangle.inset.filled.and.person.filled"
                        size: 9
                        color: Theme.alpha(Theme.window.ink, 0.4)
                    }
                    Icon {
                        visible: root.audioAvailable
                        symbol: "waveform"
                        size: 9
                        color: Theme.alpha(Theme.window.ink, 0.4)
                    }
                }
            }
        }
    }
}
