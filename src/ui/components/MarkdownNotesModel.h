#pragma once

#include "ui/components/MarkdownNotes.h"

#include <QAbstractListModel>
#include <QtQmlIntegration>

namespace murlane {

// The AI notes as the notes view draws them: one row per block, its kind and
// layout values, and its text as escaped rich text (MarkdownInlineText), so
// the view only styles what it is given.
class MarkdownNotesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(int count READ count NOTIFY markdownChanged)

public:
    enum class Kind { Header, Bullet, Numbered, Paragraph, Divider };
    Q_ENUM(Kind)

    enum Role { KindRole = Qt::UserRole + 1, LevelRole, IndentRole, LabelRole, RichTextRole };

    explicit MarkdownNotesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString& markdown() const { return m_markdown; }
    void setMarkdown(const QString& markdown);
    int count() const { return static_cast<int>(m_blocks.size()); }

Q_SIGNALS:
    void markdownChanged();

private:
    QString m_markdown;
    QList<MarkdownNotes::Block> m_blocks;
    QStringList m_richTexts;
};

} // namespace murlane
