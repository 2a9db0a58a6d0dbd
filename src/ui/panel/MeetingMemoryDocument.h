#pragma once

#include "model/MeetingInsights.h"

#include <QString>

namespace murlane {

// What the side panel's copy button puts on the clipboard: the meeting
// memory and the transcript as one plain-text document.
class MeetingMemoryDocument {
public:
    // True when the meeting memory holds anything beyond its title.
    static bool hasInsights(const MeetingInsights& insights);

    // Sections in order, each left out when it has nothing: the notes (title,
    // a blank line, the AI notes or else the summary), "Participants",
    // "Next steps" (owner: task, no due dates), "Decisions", "Transcript"
    // (`transcriptText`, one "[speaker] text" line per segment). Sections are
    // separated by a blank line; no heading, no trailing line feed.
    static QString build(const MeetingInsights& insights, const QString& transcriptText);
};

} // namespace murlane
