#pragma once

#include "ui/library/MarkdownNotes.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

namespace murlane {

// The AI notes as the side panel draws them: one row per block of the notes
// (a heading, a bullet, a numbered line, a paragraph or a divider) with its
// inline Markdown already turned into safe rich text. Roles: `kind` (a
// Kind), `level` (headings 1 to 4), `indent` (bullets 0 to 3), `label` (as
// numbered in the notes) and `richText`.
class NotesBlocksModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The side panel's model owns its notes")

public:
    enum class Kind { Header, Bullet, Numbered, Paragraph, Divider };
    Q_ENUM(Kind)
    enum Role { KindRole = Qt::UserRole + 1, LevelRole, IndentRole, LabelRole, RichTextRole };

    explicit NotesBlocksModel(QObject* parent = nullptr);

    // Reads the notes again; nothing happens when they did not change.
    void setMarkdown(const QString& markdown);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QString m_markdown;
    QList<MarkdownNotes::Block> m_blocks;
};

} // namespace murlane
