/*
 * Builds the copied text by collecting the non-empty sections in a list and joining them once at
 * the end, so a missing section leaves no stray blank lines. The check for insights looks at the
 * same fields the builder takes from them, apart from the title.
 */
#include "ui/panel/MeetingMemoryDocument.h"

#include <QStringList>

namespace murlane {

namespace {

const QString bullet = QStringLiteral("\u2022 ");

QString actionLine(const MeetingActionItem& item) {
    // Owner "Sales" and task "Send offer" give "Sales: Send offer"; without an owner the task
    // stands alone.
    return item.owner.isEmpty() ? item.task : item.owner + QStringLiteral(": ") + item.task;
}

} // namespace

bool MeetingMemoryDocument::hasInsights(const MeetingInsights& insights) {
    return !insights.summary.isEmpty() || !insights.aiNotes.isEmpty() || !insights.participants.isEmpty() ||
           !insights.actionItems.isEmpty() || !insights.decisions.isEmpty();
}

QString MeetingMemoryDocument::build(const MeetingInsights& insights, const QString& transcriptText) {
    QStringList sections;
    // AI notes win when both are present. The title goes out only together with one of the two, so
    // a title alone adds no section.
    const QString notes = !insights.aiNotes.isEmpty() ? insights.aiNotes : insights.summary;
    if (!notes.isEmpty()) {
        sections << insights.title + QStringLiteral("\n\n") + notes;
    }
    if (!insights.participants.isEmpty()) {
        sections << QStringLiteral("Participants\n") + insights.participants.join(QStringLiteral(", "));
    }
    if (!insights.actionItems.isEmpty()) {
        QStringList lines;
        for (const MeetingActionItem& item : insights.actionItems) {
            lines << bullet + actionLine(item);
        }
        sections << QStringLiteral("Next steps\n") + lines.join(QLatin1Char('\n'));
    }
    if (!insights.decisions.isEmpty()) {
        QStringList lines;
        for (const QString& decision : insights.decisions) {
            lines << bullet + decision;
        }
        sections << QStringLiteral("Decisions\n") + lines.join(QLatin1Char('\n'));
    }
    if (!transcriptText.isEmpty()) {
        sections << QStringLiteral("Transcript\n") + transcriptText;
    }
    return sections.join(QStringLiteral("\n\n"));
}

} // namespace murlane
