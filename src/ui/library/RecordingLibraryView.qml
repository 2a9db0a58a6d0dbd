import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The meetings library window's content: the sidebar with the Coming up and
// Past lists, a hairline, and the selected meeting's detail.
Rectangle {
    id: root

    required property LibraryController controller

    implicitWidth: Theme.px(980)
    implicitHeight: Theme.px(680)
    color: Theme.window.background

    // The window tells the controller when it is on screen, so a hidden
    // window stops its work and a shown one refreshes.
    readonly property bool shown: Window.window !== null && Window.window.visible
    onShownChanged: shown ? controller.appear() : controller.disappear()
    Component.onCompleted: if (shown) controller.appear()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        LibrarySidebar {
            Layout.preferredWidth: Theme.px(300)
            Layout.fillHeight: true
            controller: root.controller
            onDeleteRequested: meetingID => deleteConfirmation.ask(meetingID)
        }
        Rectangle {
            Layout.preferredWidth: Theme.hairline
            Layout.fillHeight: true
            color: Theme.alpha(Theme.window.ink, 0.08)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.centerIn: parent
                visible: !root.controller.detail.meeting.hasMeeting
                spacing: Theme.px(10)
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "waveform.and.magnifyingglass"
                    size: 28
                    color: Theme.alpha(Theme.window.ink, 0.2)
                }
                ThemedText {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Choose a meeting")
                    size: 13
                    weight: Font.DemiBold
                    inkOpacity: 0.58
                }
            }
            Loader {
                anchors.fill: parent
                active: root.controller.detail.meeting.hasMeeting
                sourceComponent: MeetingDetailPane {
                    controller: root.controller.detail
                }
            }
        }
    }

    LibraryAlert {
        id: deleteConfirmation
        objectName: "deleteConfirmation"
        property string meetingID
        function ask(id) {
            const texts = root.controller.list.deleteConfirmation(id)
            if (texts.title === undefined)
                return
            meetingID = id
            title = texts.title
            message = texts.message
            open()
        }
        critical: true
        cancelText: qsTr("Cancel")
        confirmText: qsTr("Delete Meeting")
        onConfirmed: root.controller.list.deleteMeeting(meetingID)
    }

    LibraryAlert {
        id: deleteFailure
        readonly property var failure: root.controller.list.deleteFailure
        readonly property bool failed: failure.title !== undefined
        onFailedChanged: if (failed) open()
        title: failed ? failure.title : ""
        message: failed ? failure.message : ""
        confirmText: qsTr("OK")
        onConfirmed: root.controller.list.dismissDeleteFailure()
        onCancelled: root.controller.list.dismissDeleteFailure()
    }
}
