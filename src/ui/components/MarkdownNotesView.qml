import QtQuick
import QtQuick.Layouts
import Murlane.Components

// The AI notes as blocks: headers, bullets (indented 14 points a level),
// numbered items, paragraphs and rules. Each block's text is the model's
// escaped rich text, so nothing the notes say is read as markup; links open
// in the browser, and the text can be selected and copied. The library's
// window draws them on its own palette, the panel on its dark card.
ColumnLayout {
    id: root

    required property MarkdownNotesModel notes
    property Palette colors: Theme.window
    property color textColor: Theme.alpha(colors.ink, 0.92)
    property color secondaryColor: Theme.alpha(colors.ink, 0.58)

    spacing: Theme.px(5)

    component BlockText: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.RichText
        selectionColor: Theme.alpha(root.colors.accent, 0.5)
        onLinkActivated: link => Qt.openUrlExternally(link)
    }

    Repeater {
        model: root.notes
        delegate: Loader {
            id: block
            required property int kind
            required property int level
            required property int indent
            required property string label
            required property string richText
            Layout.fillWidth: true
            sourceComponent: {
                switch (kind) {
                case MarkdownNotesModel.Header: return header
                case MarkdownNotesModel.Bullet: return bullet
                case MarkdownNotesModel.Numbered: return numbered
                case MarkdownNotesModel.Divider: return divider
                default: return paragraph
                }
            }

            Component {
                id: header
                BlockText {
                    topPadding: Theme.px(7)
                    text: block.richText
                    color: Theme.alpha(root.textColor, 0.95)
                    font: Theme.font(block.level === 1 ? 14 : block.level === 2 ? 13 : 12, Font.DemiBold)
                }
            }
            Component {
                id: paragraph
                BlockText {
                    text: block.richText
                    color: Theme.alpha(root.textColor, 0.82)
                    font: Theme.font(12)
                }
            }
            Component {
                id: bullet
                RowLayout {
                    spacing: Theme.px(7)
                    ThemedText {
                        Layout.alignment: Qt.AlignTop
                        Layout.leftMargin: Theme.px(14 * block.indent)
                        text: "\u2022"
                        size: 12
                        weight: Font.DemiBold
                        color: root.secondaryColor
                    }
                    BlockText {
                        text: block.richText
                        color: Theme.alpha(root.textColor, 0.82)
                        font: Theme.font(12)
                    }
                }
            }
            Component {
                id: numbered
                RowLayout {
                    spacing: Theme.px(7)
                    ThemedText {
                        Layout.alignment: Qt.AlignTop
                        text: block.label
                        size: 12
                        weight: Font.Medium
                        mono: true
                        color: root.secondaryColor
                    }
                    BlockText {
                        text: block.richText
                        color: Theme.alpha(root.textColor, 0.82)
                        font: Theme.font(12)
                    }
                }
            }
            Component {
                id: divider
                Item {
                    implicitHeight: Theme.hairline + 2 * Theme.px(4)
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: Theme.hairline
                        color: Theme.alpha(root.colors.ink, 0.1)
                    }
                }
            }
        }
    }
}
