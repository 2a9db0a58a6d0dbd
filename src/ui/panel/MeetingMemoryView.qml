import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Murlane.Components
import Murlane.Panel

// The side panel: the meeting memory and the transcript of the running or
// last recording, following the newest line, with copy-all and close in its
// header, and the empty meeting state while there is nothing (or after a
// failed save, under whatever there is).
Item {
    id: root

    required property FloatingPanelController controller
    readonly property MeetingMemoryModel memory: controller.meetingMemory

    implicitWidth: Theme.panelSideWidth

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.px(12)
        spacing: Theme.px(8)

        Icon {
            colors: Theme.hud
            symbol: "text.quote"
            size: 10
            color: Theme.alpha(Theme.hud.ink, 0.72)
        }
        ThemedText {
            objectName: "sideTitle"
            colors: Theme.hud
            text: root.memory.headerTitle
            size: 12
            weight: Font.DemiBold
            inkOpacity: 0.72
        }
        Spinner {
            visible: root.memory.busy
            size: 11
        }
        Item {
            Layout.fillWidth: true
        }
        GlyphButton {
            objectName: "copyAllButton"
            symbol: root.memory.copied ? "checkmark" : "doc.on.doc"
            size: 10
            restOpacity: 0.72
            hoverOpacity: 1
            enabled: root.memory.canCopy
            toolTip: qsTr("Copy meeting memory")
            onClicked: root.memory.copy()
        }
        GlyphButton {
            objectName: "closeSideButton"
            symbol: "xmark"
            size: 10
            restOpacity: 0.72
            hoverOpacity: 1
            onClicked: root.memory.close()
        }
    }
    Rectangle {
        id: rule
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: Theme.px(12)
        height: Theme.hairline
        color: Theme.alpha(Theme.hud.ink, 0.1)
    }

    Flickable {
        id: scroller
        objectName: "sideScroller"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: rule.bottom
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * Theme.px(14)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        NumberAnimation {
            id: follow
            target: scroller
            property: "contentY"
            duration: 180
            easing.type: Easing.OutQuad
        }
        // A new committed line scrolls it to the bottom edge; the pending
        // partial line and the notes do not move the view.
        function followLastSegment() {
            if (transcript.count === 0) {
                return
            }
            const last = transcript.itemAt(transcript.count - 1)
            if (!last) {
                return
            }
            const bottom = last.mapToItem(content, 0, last.height).y + Theme.px(14)
            const target = Math.max(0, Math.min(bottom - height, contentHeight - height))
            follow.stop()
            follow.to = target
            follow.start()
        }

        // Positioners rather than layouts below: wrapped text gets its
        // height from the width it is given, which layouts settle too late.
        Column {
            id: content
            x: Theme.px(14)
            y: Theme.px(14)
            width: scroller.width - 2 * Theme.px(14)
            spacing: Theme.px(14)

            Column {
                objectName: "notesBlock"
                visible: root.memory.showsNotes
                width: parent.width
                spacing: Theme.px(7)

                ThemedText {
                    width: parent.width
                    colors: Theme.hud
                    text: root.memory.notesTitle
                    size: 13
                    weight: Font.DemiBold
                    inkOpacity: 1
                    wrapMode: Text.Wrap
                }
                MarkdownNotesView {
                    visible: root.memory.showsAINotes
                    width: parent.width
                    notes: root.memory.aiNotes
                    colors: Theme.hud
                    textColor: Theme.hud.ink
                    secondaryColor: Theme.alpha(Theme.hud.ink, 0.5)
                }
                ThemedText {
                    visible: !root.memory.showsAINotes
                    width: parent.width
                    colors: Theme.hud
                    text: root.memory.summary
                    size: 11
                    inkOpacity: 0.72
                    wrapMode: Text.Wrap
                }
            }
            GlyphLine {
                objectName: "participants"
                visible: root.memory.participants.length > 0
                symbol: "person.2"
                text: root.memory.participants
                size: 10
                weight: Font.Medium
                color: Theme.alpha(Theme.hud.ink, 0.5)
            }
            Column {
                objectName: "nextSteps"
                visible: root.memory.hasActionItems
                width: parent.width
                spacing: Theme.px(7)

                ThemedText {
                    colors: Theme.hud
                    text: qsTr("Next steps")
                    size: 11
                    weight: Font.DemiBold
                    inkOpacity: 1
                }
                Repeater {
                    model: root.memory.actionItems

                    Item {
                        id: step
                        required property string line
                        required property string dueDate
                        width: parent.width
                        implicitHeight: stepText.implicitHeight

                        Icon {
                            id: stepGlyph
                            y: Theme.px(3)
                            colors: Theme.hud
                            symbol: "arrow.turn.down.right"
                            size: 8
                            color: Theme.hud.ink
                        }
                        Column {
                            id: stepText
                            x: stepGlyph.width + Theme.px(7)
                            width: parent.width - x
                            spacing: Theme.px(2)

                            ThemedText {
                                width: parent.width
                                colors: Theme.hud
                                text: step.line
                                size: 11
                                inkOpacity: 0.76
                                wrapMode: Text.Wrap
                            }
                            ThemedText {
                                visible: step.dueDate.length > 0
                                width: parent.width
                                colors: Theme.hud
                                text: step.dueDate
                                size: 9
                                weight: Font.Medium
                                inkOpacity: 0.42
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            Column {
                objectName: "decisions"
                visible: root.memory.decisions.length > 0
                width: parent.width
                spacing: Theme.px(7)

                ThemedText {
                    colors: Theme.hud
                    text: qsTr("Decisions")
                    size: 11
                    weight: Font.DemiBold
                    inkOpacity: 1
                }
                Repeater {
                    model: root.memory.decisions

                    GlyphLine {
                        required property string modelData
                        symbol: "checkmark.circle.fill"
                        text: modelData
                        size: 11
                        color: Theme.alpha(Theme.hud.ink, 0.76)
                    }
                }
            }
            Rectangle {
                visible: root.memory.showsTranscriptSeparator
                width: parent.width
                height: Theme.hairline
                color: Theme.alpha(Theme.hud.ink, 0.1)
            }
            Repeater {
                id: transcript
                model: root.memory.segments
                onCountChanged: Qt.callLater(scroller.followLastSegment)

                Column {
                    id: segment
                    required property string speaker
                    required property string text
                    required property bool isMe
                    width: parent.width
                    spacing: Theme.px(3)

                    Text {
                        text: segment.speaker
                        textFormat: Text.PlainText
                        font: Theme.font(10, Font.DemiBold)
                        color: segment.isMe ? Theme.hud.blue : Theme.hud.green
                    }
                    TextEdit {
                        width: parent.width
                        text: segment.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: Theme.font(11)
                        color: Theme.alpha(Theme.hud.ink, 0.82)
                        selectionColor: Theme.alpha(Theme.hud.accent, 0.5)
                    }
                }
            }
            Text {
                objectName: "partialLine"
                visible: root.memory.partialText.length > 0
                width: parent.width
                text: root.memory.partialText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(11, Font.Normal, true)
                color: Theme.alpha(Theme.hud.ink, 0.45)
            }
            EmptyMeetingState {
                visible: root.memory.showsEmptyState
                width: parent.width
                model: root.controller.panel
            }
        }
    }

    // A symbol before a text that wraps under itself, the symbol on the
    // first line.
    component GlyphLine: Item {
        id: glyphLine
        property string symbol
        property string text
        property real size: 11
        property int weight: Font.Normal
        property color color

        width: parent ? parent.width : 0
        implicitHeight: Math.max(glyph.implicitHeight, label.implicitHeight)

        Icon {
            id: glyph
            colors: Theme.hud
            symbol: glyphLine.symbol
            size: glyphLine.size
            color: glyphLine.color
        }
        Text {
            id: label
            x: glyph.width + Theme.px(glyphLine.size * 0.4)
            width: parent.width - x
            anchors.verticalCenter: lineCount > 1 ? undefined : glyph.verticalCenter
            text: glyphLine.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(glyphLine.size, glyphLine.weight)
            color: glyphLine.color
        }
    }
}
