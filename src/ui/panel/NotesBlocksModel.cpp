/*
 * Splits a Markdown text into blocks and serves them to QML as a flat list. setMarkdown parses and
 * replaces all rows in one reset; data reads the stored blocks and converts a block's inline text
 * to rich text on each request, so the converted text is not cached here.
 */
#include "ui/panel/NotesBlocksModel.h"

#include "ui/library/MarkdownInlineText.h"

namespace murlane {

NotesBlocksModel::NotesBlocksModel(QObject* parent)
    : QAbstractListModel(parent) {}

void NotesBlocksModel::setMarkdown(const QString& markdown) {
    // The source text is kept for this comparison: an equal text skips both the parse and the
    // reset, which would make views rebuild their rows.
    if (markdown == m_markdown)
        return;
    beginResetModel();
    m_markdown = markdown;
    m_blocks = MarkdownNotes::blocks(markdown);
    endResetModel();
}

int NotesBlocksModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant NotesBlocksModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MarkdownNotes::Block& block = m_blocks.at(index.row());
    switch (role) {
    case KindRole:
        // Maps the parser's enum to this class's Kind, which Q_ENUM makes known to QML. With no
        // default label, compiler switch warnings can point at a kind added later; an unmapped one
        // falls through to the empty QVariant.
        switch (block.kind) {
        case MarkdownNotes::Block::Kind::header:
            return QVariant::fromValue(Kind::Header);
        case MarkdownNotes::Block::Kind::bullet:
            return QVariant::fromValue(Kind::Bullet);
        case MarkdownNotes::Block::Kind::numbered:
            return QVariant::fromValue(Kind::Numbered);
        case MarkdownNotes::Block::Kind::paragraph:
            return QVariant::fromValue(Kind::Paragraph);
        case MarkdownNotes::Block::Kind::divider:
            return QVariant::fromValue(Kind::Divider);
        }
        return {};
    case LevelRole:
        return block.level;
    case IndentRole:
        return block.indent;
    case LabelRole:
        return block.label;
    case RichTextRole:
    case Qt::DisplayRole:
        return MarkdownInlineText::toRichText(block.text);
    default:
        return {};
    }
}

QHash<int, QByteArray> NotesBlocksModel::roleNames() const {
    return {{KindRole, "kind"},
            {LevelRole, "level"},
            {IndentRole, "indent"},
            {LabelRole, "label"},
            {RichTextRole, "richText"}};
}

} // namespace murlane
