import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The AI Notes tab: participants, summary, the notes (or why there are
// none), next steps and decisions.
ColumnLayout {
    id: root

    required property MeetingDetailModel detail

    spacing: Theme.px(18)

    MeetingSection {
        objectName: "participantsSection"
        visible: root.detail.participants.length > 0
        Layout.fillWidth: true
        title: qsTr("Participants")
        symbol: "person.2.fill"
        copyText: root.detail.participantsCopyText
        Flow {
            Layout.fillWidth: true
            spacing: Theme.px(6)
            Repeater {
                model: root.detail.participants
                delegate: Rectangle {
                    required property string modelData
                    implicitWidth: chipText.implicitWidth + 2 * Theme.px(9)
                    implicitHeight: chipText.implicitHeight + 2 * Theme.px(5)
                    radius: height / 2
                    color: Theme.alpha(Theme.window.ink, 0.08)
                    ThemedText {
                        id: chipText
                        anchors.centerIn: parent
                        text: modelData
                        size: 10
                        weight: Font.Medium
                        inkOpacity: 0.92
                    }
                }
            }
        }
    }

    MeetingSection {
        objectName: "summarySection"
        visible: root.detail.summary.length > 0
        Layout.fillWidth: true
        title: qsTr("Summary")
        symbol: "text.alignleft"
        copyText: root.detail.summaryCopyText
        TextEdit {
            Layout.fillWidth: true
            text: root.detail.summary
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: Theme.alpha(Theme.window.ink, 0.92 * 0.82)
            selectionColor: Theme.alpha(Theme.window.accent, 0.5)
            font: Theme.font(12)
        }
    }

    MeetingSection {
        objectName: "notesSection"
        visible: root.detail.aiNotesShown || root.detail.notesFallbackShown
        Layout.fillWidth: true
        title: qsTr("AI Notes")
        symbol: "sparkles"
        copyText: root.detail.aiNotesShown ? root.detail.aiNotesCopyText : null
        MarkdownNotesView {
            visible: root.detail.aiNotesShown
            Layout.fillWidth: true
            notes: root.detail.notes
        }
        ThemedText {
            visible: root.detail.notesFallbackShown
            Layout.fillWidth: true
            text: root.detail.notesFallback
            size: 12
            inkOpacity: 0.58
            wrapMode: Text.Wrap
        }
    }

    MeetingSection {
        objectName: "nextStepsSection"
        visible: root.detail.nextStepsShown
        Layout.fillWidth: true
        title: qsTr("Next steps")
        symbol: "arrow.up.right.circle.fill"
        copyText: root.detail.nextStepsCopyText
        ThemedText {
            visible: root.detail.nextSteps.length === 0
            Layout.fillWidth: true
            text: qsTr("No concrete next steps were detected.")
            size: 12
            inkOpacity: 0.58
        }
        Repeater {
            model: root.detail.nextSteps
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: Theme.px(9)
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Theme.px(6)
                    implicitWidth: Theme.px(5)
                    implicitHeight: Theme.px(5)
                    radius: width / 2
                    color: Theme.alpha(Theme.window.accent, 0.9)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.px(3)
                    ThemedText {
                        Layout.fillWidth: true
                        text: modelData.task
                        size: 12
                        weight: Font.Medium
                        inkOpacity: 0.92 * 0.88
                        wrapMode: Text.Wrap
                    }
                    ThemedText {
                        visible: modelData.meta.length > 0
                        Layout.fillWidth: true
                        text: modelData.meta
                        size: 10
                        weight: Font.Medium
                        inkOpacity: 0.58
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    MeetingSection {
        objectName: "decisionsSection"
        visible: root.detail.decisionsShown
        Layout.fillWidth: true
        title: qsTr("Decisions")
        symbol: "checkmark.seal.fill"
        copyText: root.detail.decisionsCopyText
        ThemedText {
            visible: root.detail.decisions.length === 0
            Layout.fillWidth: true
            text: qsTr("No explicit decisions were detected.")
            size: 12
            inkOpacity: 0.58
        }
        Repeater {
            model: root.detail.decisions
            delegate: SymbolLabel {
                required property string modelData
                Layout.fillWidth: true
                symbol: "checkmark.circle.fill"
                text: modelData
                size: 12
                weight: Font.Normal
                color: Theme.alpha(Theme.window.ink, 0.92 * 0.82)
            }
        }
    }
}
