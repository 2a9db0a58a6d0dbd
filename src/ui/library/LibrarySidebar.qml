import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The library's left column: header, the Coming up / Past picker, the
// search (Past), the list of the tab, the calendar sources (Coming up) and a
// footer with the storage, the version and a count.
Rectangle {
    id: root

    required property LibraryController controller
    readonly property bool past: controller.tab === LibraryController.Past

    signal deleteRequested(string meetingID)

    color: Theme.window.sidebar

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(14)
            Layout.rightMargin: Theme.px(14)
            Layout.topMargin: Theme.px(9)
            Layout.bottomMargin: Theme.px(8)
            spacing: Theme.px(8)

            Rectangle {
                width: Theme.px(7)
                height: width
                radius: width / 2
                color: Theme.window.accent
            }
            ThemedText {
                text: qsTr("Meetings")
                size: 14
                weight: Font.DemiBold
                inkOpacity: 0.92
            }
            Item { Layout.fillWidth: true }
            GlyphButton {
                objectName: "settingsButton"
                symbol: "gearshape"
                enabled: !root.controller.settingsLocked
                opacity: root.controller.settingsLocked ? 0.4 : 1
                colors: Theme.window
                restOpacity: 0.58
                toolTip: qsTr("Settings")
                onClicked: root.controller.openSettings()
            }
            Item {
                implicitWidth: Math.max(refreshButton.implicitWidth, refreshSpinner.implicitWidth)
                implicitHeight: refreshButton.implicitHeight
                GlyphButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    anchors.centerIn: parent
                    symbol: "arrow.clockwise"
                    visible: !root.controller.isLoadingLibrary
                    enabled: !root.controller.isLoadingLibrary
                    colors: Theme.window
                    restOpacity: 0.58
                    toolTip: qsTr("Refresh meetings")
                    onClicked: root.controller.refreshButtonTapped()
                }
                BusyArc {
                    id: refreshSpinner
                    anchors.centerIn: parent
                    visible: root.controller.isLoadingLibrary
                }
            }
        }

        // Tab picker
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(12)
            Layout.rightMargin: Theme.px(12)
            Layout.bottomMargin: Theme.px(8)
            implicitHeight: tabs.implicitHeight + 2 * Theme.px(2)
            radius: Theme.px(8)
            color: Theme.alpha(Theme.window.ink, 0.05)

            RowLayout {
                id: tabs
                anchors.fill: parent
                anchors.margins: Theme.px(2)
                spacing: Theme.px(2)
                Repeater {
                    model: [
                        { tab: LibraryController.ComingUp, label: qsTr("Coming up") },
                        { tab: LibraryController.Past, label: qsTr("Past") }
                    ]
                    delegate: SidebarTab {
                        required property var modelData
                        Layout.fillWidth: true
                        text: modelData.label
                        current: root.controller.tab === modelData.tab
                        onClicked: root.controller.selectTab(modelData.tab)
                    }
                }
            }
        }

        // Search
        Rectangle {
            visible: root.past
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(12)
            Layout.rightMargin: Theme.px(12)
            Layout.bottomMargin: Theme.px(10)
            implicitHeight: Theme.px(32)
            radius: Theme.px(8)
            color: Theme.alpha(Theme.window.ink, 0.07)

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.px(10)
                anchors.rightMargin: Theme.px(10)
                spacing: Theme.px(8)
                Icon {
                    symbol: "magnifyingglass"
                    size: 11
                    color: Theme.alpha(Theme.window.ink, 0.58)
                }
                TextInput {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    clip: true
                    text: root.controller.list.searchText
                    onTextEdited: root.controller.list.searchText = text
                    color: Theme.alpha(Theme.window.ink, 0.92)
                    selectionColor: Theme.alpha(Theme.window.accent, 0.5)
                    font: Theme.font(12)
                    ThemedText {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: searchField.text.length === 0
                        text: qsTr("Search meetings")
                        size: 12
                        inkOpacity: 0.34
                    }
                }
                BusyArc {
                    visible: root.controller.list.isSearching
                }
            }
        }
        SymbolLabel {
            visible: root.past && root.controller.list.searchError.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(14)
            Layout.rightMargin: Theme.px(14)
            Layout.bottomMargin: Theme.px(8)
            symbol: "magnifyingglass"
            text: root.controller.list.searchError
            size: 9.5
            color: Theme.alpha(Theme.window.orange, 0.88)
            maximumLineCount: 3
        }
        SymbolLabel {
            visible: root.past && root.controller.libraryError.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(14)
            Layout.rightMargin: Theme.px(14)
            Layout.bottomMargin: Theme.px(10)
            symbol: "icloud.slash"
            text: root.controller.libraryError
            size: 10
            color: Theme.alpha(Theme.window.orange, 0.9)
            maximumLineCount: 4
        }

        // The tab's list
        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            MeetingList {
                id: pastList
                objectName: "pastContent"
                anchors.fill: parent
                // The anchors hold x; the slide moves the drawing instead.
                transform: Translate { id: pastShift; objectName: "slideOffset" }
                visible: root.past
                controller: root.controller.list
                onDeleteRequested: meetingID => root.deleteRequested(meetingID)
            }
            ComingUpList {
                id: comingUp
                anchors.fill: parent
                transform: Translate { id: comingUpShift }
                visible: !root.past
                upcoming: root.controller.upcoming
                onVisibleChanged: if (visible) root.controller.upcoming.comingUpAppeared()
            }

            // New content slides in from the side it is on and fades in;
            // when the desktop keeps motion down it only fades, briefly.
            Connections {
                target: root.controller
                function onStateChanged() {
                    if (root.past === content.shownPast)
                        return
                    content.shownPast = root.past
                    const shown = root.past ? pastList : comingUp
                    const shift = root.past ? pastShift : comingUpShift
                    slide.stop()
                    pastShift.x = 0
                    comingUpShift.x = 0
                    if (!Theme.reduceMotion) {
                        slide.target = shift
                        slide.from = root.controller.tabMovesForward ? Theme.px(30) : -Theme.px(30)
                        slide.restart()
                    }
                    fade.target = shown
                    fade.restart()
                }
            }
            // The tab on screen; set once, not bound, so that a switch is
            // seen against the tab shown before it.
            property bool shownPast
            Component.onCompleted: shownPast = root.past
            NumberAnimation {
                id: slide
                property: "x"
                to: 0
                duration: 260
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
            }
            NumberAnimation {
                id: fade
                property: "opacity"
                from: 0
                to: 1
                duration: Theme.reduceMotion ? 120 : 260
                easing.type: Theme.reduceMotion ? Easing.OutQuad : Easing.OutCubic
            }
        }

        // Calendar sources, below the scrolling list
        CalendarSourcesCard {
            visible: !root.past
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(12)
            Layout.rightMargin: Theme.px(12)
            Layout.bottomMargin: Theme.px(10)
            upcoming: root.controller.upcoming
        }

        // Footer
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Theme.px(36)
            color: Qt.rgba(0, 0, 0, 0.12)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.px(16)
                anchors.rightMargin: Theme.px(16)
                spacing: Theme.px(6)
                readonly property color ink: Theme.alpha(Theme.window.ink, 0.4)
                Icon {
                    symbol: root.controller.managedStorage ? "icloud" : "shippingbox"
                    size: 10
                    color: parent.ink
                }
                ThemedText {
                    objectName: "storageName"
                    text: root.controller.managedStorage ? qsTr("Murlane Cloud") : qsTr("My R2")
                    size: 10
                    weight: Font.Medium
                    inkOpacity: 0.4
                }
                ThemedText { text: "\u2022"; size: 10; weight: Font.Medium; inkOpacity: 0.4 }
                ThemedText {
                    text: root.controller.versionLabel
                    size: 10
                    weight: Font.Medium
                    inkOpacity: 0.4
                }
                Item { Layout.fillWidth: true }
                ThemedText {
                    objectName: "footerCount"
                    text: root.controller.footerCount
                    size: 10
                    weight: Font.Medium
                    inkOpacity: 0.4
                }
            }
        }
    }
}
