/*
 * Builds the plain texts copied from a meeting's record. copyAllText() gets its Next steps and
 * Decisions from the same functions that serve those sections alone, so both ways of copying give
 * the same lines. A section without content is reported as nullopt, which tells copyAllText() to
 * leave out its heading as well.
 */
#include "ui/library/MeetingTextExport.h"

#include <QStringList>

namespace murlane {

namespace {

const QString bullet = QStringLiteral("\u2022 ");

// A trimmed text that is empty counts as absent.
std::optional<QString> nonEmptyTrimmed(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// Owner "Ana ", task "Send notes" and due date " Friday" give "• Ana: Send notes — Friday"; with a
// blank owner and no date, only "• Send notes" is left.
QString MeetingTextExport::actionItemCopyLine(const MeetingActionItem& item) {
    QString line = bullet;
    const QString owner = item.owner.trimmed();
    if (!owner.isEmpty())
        line += owner + QStringLiteral(": ");
    line += item.task;
    const QString dueDate = item.dueDate.value_or(QString()).trimmed();
    if (!dueDate.isEmpty())
        line += QStringLiteral(" \u2014 ") + dueDate;
    return line;
}

std::optional<QString> MeetingTextExport::nextStepsCopyText(const MeetingRecord& meeting) {
    if (meeting.insights.actionItems.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const MeetingActionItem& item : meeting.insights.actionItems)
        lines.append(actionItemCopyLine(item));
    return lines.join(u'\n');
}

std::optional<QString> MeetingTextExport::decisionsCopyText(const MeetingRecord& meeting) {
    if (meeting.insights.decisions.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const QString& decision : meeting.insights.decisions)
        lines.append(bullet + decision);
    return lines.join(u'\n');
}

QString MeetingTextExport::copyAllText(const MeetingRecord& meeting) {
    const MeetingInsights& insights = meeting.insights;
    // The order of this array is the order of the sections in the copied text.
    const std::pair<QString, std::optional<QString>> sections[] = {
        {QStringLiteral("Participants"), nonEmptyTrimmed(insights.participants.join(QStringLiteral(", ")))},
        {QStringLiteral("Summary"), nonEmptyTrimmed(insights.summary)},
        {QStringLiteral("AI Notes"), nonEmptyTrimmed(insights.aiNotes)},
        {QStringLiteral("Next steps"), nextStepsCopyText(meeting)},
        {QStringLiteral("Decisions"), decisionsCopyText(meeting)},
        {QStringLiteral("Transcript"), nonEmptyTrimmed(meeting.transcript.value_or(QString()))},
    };
    // The title goes in unconditionally, so a meeting without any section still copies as its
    // title alone.
    QStringList blocks{meeting.displayTitle()};
    for (const auto& [heading, body] : sections) {
        if (body)
            blocks.append(heading + u'\n' + *body);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace murlane
