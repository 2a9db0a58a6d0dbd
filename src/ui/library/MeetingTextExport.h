#pragma once

#include "model/MeetingActionItem.h"
#include "model/MeetingRecord.h"

#include <QString>

#include <optional>

namespace murlane {

// The plain texts the meeting detail copies: the whole meeting, or one
// section. They are a format people paste into notes, chats and tickets:
// the title, fixed section headings in a fixed order, "• " bullets, and one
// blank line between sections, with no line feed after the last character.
class MeetingTextExport {
public:
    // "• ", the trimmed owner and ": " when there is an owner, the task as
    // stored, then " — " and the trimmed due date when there is one.
    static QString actionItemCopyLine(const MeetingActionItem& item);
    // One line per action item; none without action items.
    static std::optional<QString> nextStepsCopyText(const MeetingRecord& meeting);
    // "• " and each decision as stored, one per line; none without decisions.
    static std::optional<QString> decisionsCopyText(const MeetingRecord& meeting);
    // The display title, then each section that has a body: Participants,
    // Summary, AI Notes, Next steps, Decisions, Transcript.
    static QString copyAllText(const MeetingRecord& meeting);
};

} // namespace murlane
