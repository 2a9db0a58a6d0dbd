import QtQuick
import QtQuick.Controls as QQC
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The selected meeting: its header with the retry and copy actions, then in
// a scrolling column the status banners, the recordings card, the AI Notes /
// Transcript switch and the sections of the shown tab. Everything it shows
// comes from the controller's detail model.
Item {
    id: root

    required property MeetingDetailController controller
    readonly property MeetingDetailModel detail: controller.meeting
    readonly property color primary: Theme.alpha(Theme.window.ink, 0.92)
    readonly property color secondary: Theme.alpha(Theme.window.ink, 0.58)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.px(22)
            Layout.rightMargin: Theme.px(22)
            Layout.topMargin: Theme.px(18)
            Layout.bottomMargin: Theme.px(18)
            spacing: Theme.px(16)

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: Theme.px(7)
                ThemedText {
                    objectName: "detailTitle"
                    Layout.fillWidth: true
                    text: root.detail.title
                    size: 20
                    weight: Font.DemiBold
                    inkOpacity: 0.92
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                RowLayout {
                    spacing: Theme.px(8)
                    ThemedText { text: root.detail.startText; size: 11; weight: Font.Medium; inkOpacity: 0.58 }
                    ThemedText { text: "\u00b7"; size: 11; weight: Font.Medium; inkOpacity: 0.58 }
                    ThemedText {
                        objectName: "durationText"
                        text: root.detail.durationText
                        size: 11
                        weight: Font.Medium
                        inkOpacity: 0.58
                    }
                    ThemedText {
                        visible: root.detail.callApp.length > 0
                        text: "\u00b7"
                        size: 11
                        weight: Font.Medium
                        inkOpacity: 0.58
                    }
                    ThemedText {
                        visible: root.detail.callApp.length > 0
                        text: root.detail.callApp
                        size: 11
                        weight: Font.Medium
                        inkOpacity: 0.58
                    }
                }
            }
            LibraryButton {
                objectName: "retryProcessingButton"
                Layout.alignment: Qt.AlignTop
                visible: root.detail.retryProcessingShown
                enabled: !root.controller.recorderBusy
                text: qsTr("Retry processing")
                QQC.ToolTip.visible: hovered
                QQC.ToolTip.delay: 600
                QQC.ToolTip.text: root.detail.retryProcessingHelp
                onClicked: root.controller.retryProcessing()
            }
            LibraryButton {
                objectName: "retryWebhookButton"
                Layout.alignment: Qt.AlignTop
                visible: root.detail.retryWebhookShown
                enabled: !root.controller.recorderBusy
                text: qsTr("Retry webhook")
                QQC.ToolTip.visible: hovered
                QQC.ToolTip.delay: 600
                QQC.ToolTip.text: qsTr("Retry only the external webhook; the Murlane meeting is already safe")
                onClicked: root.controller.retryWebhook()
            }
            LibraryButton {
                objectName: "copyAllButton"
                Layout.alignment: Qt.AlignTop
                symbol: root.controller.copied ? "checkmark" : "doc.on.doc"
                text: root.controller.copied ? qsTr("Copied all") : qsTr("Copy all")
                onClicked: root.controller.copyAll()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Theme.hairline
            color: Theme.alpha(Theme.window.ink, 0.08)
        }

        // Loading the cloud copy
        Item {
            visible: root.controller.isLoadingDetail
            Layout.fillWidth: true
            Layout.fillHeight: true
            RowLayout {
                anchors.centerIn: parent
                spacing: Theme.px(7)
                BusyArc {}
                ThemedText { text: qsTr("Loading meeting\u2026"); size: 11; inkOpacity: 0.58 }
            }
        }

        QQC.ScrollView {
            id: scroll
            objectName: "detailScroll"
            visible: !root.controller.isLoadingDetail
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            // Another meeting starts at the top.
            Connections {
                target: root.detail
                property string shownID
                function onChanged() {
                    if (root.detail.meetingID === shownID)
                        return
                    shownID = root.detail.meetingID
                    scroll.contentItem.contentY = 0
                }
            }

            ColumnLayout {
                width: scroll.availableWidth
                spacing: Theme.px(18)

                Item { Layout.preferredHeight: Theme.px(4) }

                Repeater {
                    model: root.detail.banners
                    delegate: StatusBanner {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.px(22)
                        Layout.rightMargin: Theme.px(22)
                        symbol: modelData.symbol
                        message: modelData.message
                        tint: modelData.tint === "blue" ? Theme.window.blue : Theme.window.orange
                    }
                }

                RecordingsCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.px(22)
                    Layout.rightMargin: Theme.px(22)
                    controller: root.controller
                }

                RowLayout {
                    Layout.leftMargin: Theme.px(22)
                    spacing: Theme.px(4)
                    TabButton {
                        objectName: "notesTab"
                        text: qsTr("AI Notes")
                        selected: root.controller.selectedTab === MeetingDetailController.Summary
                        onClicked: root.controller.selectDetailTab(MeetingDetailController.Summary)
                    }
                    TabButton {
                        objectName: "transcriptTab"
                        text: qsTr("Transcript")
                        selected: root.controller.selectedTab === MeetingDetailController.Transcript
                        onClicked: root.controller.selectDetailTab(MeetingDetailController.Transcript)
                    }
                }

                // The switched-to tab's sections fade in, unless the desktop
                // keeps motion down; a new meeting's first tab just appears.
                Connections {
                    target: root.controller
                    function onDetailTabSwitched() {
                        tabFade.stop()
                        notes.opacity = 1
                        transcript.opacity = 1
                        if (Theme.reduceMotion)
                            return
                        tabFade.target = root.controller.selectedTab === MeetingDetailController.Summary
                                ? notes : transcript
                        tabFade.restart()
                    }
                }
                NumberAnimation {
                    id: tabFade
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 160
                    easing.type: Easing.OutQuad
                }

                MeetingNotesSections {
                    id: notes
                    visible: root.controller.selectedTab === MeetingDetailController.Summary
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.px(22)
                    Layout.rightMargin: Theme.px(22)
                    Layout.bottomMargin: Theme.px(22)
                    detail: root.detail
                }

                MeetingSection {
                    id: transcript
                    objectName: "transcriptSection"
                    visible: root.controller.selectedTab === MeetingDetailController.Transcript
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.px(22)
                    Layout.rightMargin: Theme.px(22)
                    Layout.bottomMargin: Theme.px(22)
                    title: qsTr("Transcript")
                    symbol: "text.quote"
                    copyText: root.detail.transcriptCopyText
                    TextEdit {
                        Layout.fillWidth: true
                        visible: root.detail.transcriptShown
                        // Laid out only on its tab: a long transcript takes
                        // milliseconds to lay out, on every meeting shown.
                        text: transcript.visible ? root.detail.transcript : ""
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        color: Theme.alpha(Theme.window.ink, 0.92 * 0.82)
                        selectionColor: Theme.alpha(Theme.window.accent, 0.5)
                        font: Theme.font(12)
                    }
                    ThemedText {
                        Layout.fillWidth: true
                        visible: !root.detail.transcriptShown
                        text: root.detail.transcriptFallback
                        size: 12
                        inkOpacity: 0.58
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
