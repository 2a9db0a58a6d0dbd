import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// The AI notes as a column of blocks, 5 points apart: headings, bullets
// indented by level, numbered lines, paragraphs and dividers, each line's
// inline Markdown already turned into safe rich text, all selectable.
ColumnLayout {
    id: root

    required property NotesBlocksModel blocks
    property color textColor: Theme.hud.ink
    property color secondaryColor: Theme.alpha(Theme.hud.ink, 0.5)

    spacing: Theme.px(5)

    Repeater {
        model: root.blocks

        RowLayout {
            id: block
            required property int kind
            required property int level
            required property int indent
            required property string label
            required property string richText

            readonly property bool isItem: kind === NotesBlocksModel.Bullet || kind === NotesBlocksModel.Numbered
            Layout.fillWidth: true
            Layout.leftMargin: kind === NotesBlocksModel.Bullet ? Theme.px(14 * indent) : 0
            Layout.topMargin: kind === NotesBlocksModel.Header ? Theme.px(7)
                            : kind === NotesBlocksModel.Divider ? Theme.px(4) : 0
            Layout.bottomMargin: kind === NotesBlocksModel.Divider ? Theme.px(4) : 0
            spacing: Theme.px(7)

            Text {
                visible: block.isItem
                Layout.alignment: Qt.AlignTop
                text: block.kind === NotesBlocksModel.Bullet ? "\u2022" : block.label
                textFormat: Text.PlainText
                font: block.kind === NotesBlocksModel.Bullet ? Theme.font(12, Font.DemiBold)
                                                              : Theme.monoFont(12, Font.Medium)
                color: root.secondaryColor
            }
            TextEdit {
                visible: block.kind !== NotesBlocksModel.Divider
                Layout.fillWidth: true
                text: block.richText
                textFormat: TextEdit.RichText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: block.kind === NotesBlocksModel.Header
                      ? Theme.font(block.level === 1 ? 14 : block.level === 2 ? 13 : 12, Font.DemiBold)
                      : Theme.font(12)
                color: Theme.alpha(root.textColor, block.kind === NotesBlocksModel.Header ? 0.95 : 0.82)
                selectionColor: Theme.alpha(Theme.hud.accent, 0.5)
                onLinkActivated: link => Qt.openUrlExternally(link)
            }
            Rectangle {
                visible: block.kind === NotesBlocksModel.Divider
                Layout.fillWidth: true
                implicitHeight: Theme.hairline
                color: Theme.alpha(Theme.hud.ink, 0.1)
            }
        }
    }
}
