/*
 * Turns one Markdown text into list rows for a view. setMarkdown() parses the text into blocks and
 * renders their rich text up front, so data() only looks values up by row number. The block list
 * and the rich text list run in parallel and are rebuilt together inside one model reset.
 */
#include "ui/components/MarkdownNotesModel.h"

#include "ui/components/MarkdownInlineText.h"

namespace murlane {

MarkdownNotesModel::MarkdownNotesModel(QObject* parent)
    : QAbstractListModel(parent) {}

int MarkdownNotesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> MarkdownNotesModel::roleNames() const {
    return {{KindRole, "kind"},
            {LevelRole, "level"},
            {IndentRole, "indent"},
            {LabelRole, "label"},
            {RichTextRole, "richText"}};
}

QVariant MarkdownNotesModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and child indexes, which keeps both at() calls below within
    // their lists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MarkdownNotes::Block& block = m_blocks.at(index.row());
    switch (role) {
    case KindRole:
        // Mapped case by case, so the parser's enum and the one QML sees need not share an order;
        // a new kind needs a case here or its row gives an invalid QVariant.
        switch (block.kind) {
        case MarkdownNotes::Block::Kind::header:
            return static_cast<int>(Kind::Header);
        case MarkdownNotes::Block::Kind::bullet:
            return static_cast<int>(Kind::Bullet);
        case MarkdownNotes::Block::Kind::numbered:
            return static_cast<int>(Kind::Numbered);
        case MarkdownNotes::Block::Kind::paragraph:
            return static_cast<int>(Kind::Paragraph);
        case MarkdownNotes::Block::Kind::divider:
            return static_cast<int>(Kind::Divider);
        }
        return {};
    case LevelRole:
        return block.level;
    case IndentRole:
        return block.indent;
    case LabelRole:
        return block.label;
    case RichTextRole:
        return m_richTexts.at(index.row());
    default:
        return {};
    }
}

void MarkdownNotesModel::setMarkdown(const QString& markdown) {
    if (markdown == m_markdown)
        return;
    beginResetModel();
    m_markdown = markdown;
    m_blocks = MarkdownNotes::blocks(markdown);
    m_richTexts.clear();
    m_richTexts.reserve(m_blocks.size());
    // A divider still appends an empty string: for header, divider, paragraph, the last text must
    // sit at index 2 in both lists.
    for (const MarkdownNotes::Block& block : std::as_const(m_blocks))
        m_richTexts.append(block.kind == MarkdownNotes::Block::Kind::divider
                               ? QString()
                               : MarkdownInlineText::toRichText(block.text));
    endResetModel();
    // Also the notification for count, so it comes once the new rows are in place.
    Q_EMIT markdownChanged();
}

} // namespace murlane
