import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The Past list: one MeetingRow per meeting the controller's list model
// shows, with delegates built for the visible rows only and reused while
// scrolling, or the empty state when the list is empty.
Item {
    id: root

    required property MeetingListController controller

    signal deleteRequested(string meetingID)

    property bool shownOnce: visible
    onVisibleChanged: if (visible) shownOnce = true

    ListView {
        id: list
        objectName: "meetingList"
        anchors.fill: parent
        anchors.leftMargin: Theme.px(8)
        anchors.rightMargin: Theme.px(8)
        bottomMargin: Theme.px(12)
        spacing: Theme.px(4)
        // Rows are made once the list has been on screen: the window opens
        // on its other tab as often as not, and ten thousand meetings make
        // a screenful of rows that nobody sees.
        model: root.shownOnce ? root.controller.meetings : null
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        visible: count > 0
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: MeetingRow {
            objectName: "meetingRow"
            width: ListView.view.width
            onActivated: root.controller.select(meetingID)
            onContextMenuRequested: {
                rowMenu.meetingID = meetingID
                rowMenu.deletable = deletable && root.controller.deletingMeetingID.length === 0
                rowMenu.popup()
            }
        }
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property string meetingID
        property bool deletable: true
        MenuItem {
            id: deleteItem
            objectName: "deleteMeetingItem"
            text: qsTr("Delete Meeting\u2026")
            enabled: rowMenu.deletable
            onTriggered: root.deleteRequested(rowMenu.meetingID)
            // A destructive action: the trash symbol, in red.
            contentItem: SymbolLabel {
                objectName: "deleteMeetingLabel"
                symbol: "trash"
                text: deleteItem.text
                size: 11
                wrapMode: Text.NoWrap
                color: Theme.alpha(Theme.window.red, deleteItem.enabled ? 1 : 0.4)
            }
        }
    }

    ColumnLayout {
        objectName: "emptyState"
        // Transcripts still being read may yet match.
        visible: list.count === 0 && !root.controller.isReadingTranscripts
        anchors.top: parent.top
        anchors.topMargin: Theme.px(70)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.px(9)
        Icon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "rectangle.stack"
            size: 24
            color: Theme.alpha(Theme.window.ink, 0.22)
        }
        ThemedText {
            Layout.alignment: Qt.AlignHCenter
            text: root.controller.searchText.length === 0 ? qsTr("Your calls will appear here")
                                                          : qsTr("No matching meetings")
            size: 12
            weight: Font.Medium
            inkOpacity: 0.58
        }
        ThemedText {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Theme.px(210)
            visible: root.controller.searchText.length === 0
            text: qsTr("Record a call and Murlane will keep its transcript, next steps, and selected recordings together.")
            size: 10
            inkOpacity: 0.38
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
