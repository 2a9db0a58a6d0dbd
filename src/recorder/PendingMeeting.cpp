/*
 * Builds what the library shows of a meeting whose save has not finished: a title picked from the
 * detected call or the user's own name, and a whole record around that title. Both methods only
 * read the pending meeting. The caller passes in the record's dates and duration, so the struct's
 * own startedAt, endedAt and duration play no part here.
 */
#include "recorder/PendingMeeting.h"

namespace murlane {

QString PendingMeeting::displayTitle(const std::optional<DetectedCall>& call) const {
    if (call) {
        // A title of blanks counts as none: "  " trims to an empty string and gives "Call
        // detected".
        const QString title = call->title.value_or(QString()).trimmed();
        return title.isEmpty() ? QStringLiteral("Call detected") : title;
    }
    return manualTitle.value_or(MeetingInsights::untitledCallTitle());
}

MeetingRecord PendingMeeting::inProgressRecord(const std::optional<DetectedCall>& call,
                                               const QDateTime& recordStartedAt,
                                               const QDateTime& recordEndedAt, qint64 durationSeconds,
                                               const QDateTime& at) const {
    MeetingRecord record;
    record.id = id.value_or(QUuid());
    record.startedAt = recordStartedAt;
    record.endedAt = recordEndedAt;
    record.durationSeconds = durationSeconds;
    if (call) {
        record.callApp = call->appName;
        // Kept untrimmed, unlike insights.title. With an untitled call and manualTitle "Sync",
        // callTitle is "Sync" while insights.title is "Call detected".
        record.callTitle = call->title ? call->title : manualTitle;
    } else {
        record.callTitle = manualTitle;
    }
    MeetingInsights insights;
    insights.title = displayTitle(call);
    insights.summary.clear();
    insights.aiNotes.clear();
    insights.participants = call ? call->participants : QStringList();
    record.insights = insights;
    record.hasScreenRecording = false;
    record.hasAudioRecording = false;
    record.screenFileExtension = QStringLiteral("mp4");
    record.audioFileExtension = QStringLiteral("m4a");
    record.storageMode = storageMode;
    record.preferences = preferences;
    record.saveStatus = MeetingSaveStatus::processing;
    record.saveStage = MeetingSaveStage::finalizing;
    record.createdAt = at;
    record.updatedAt = at;
    return record;
}

} // namespace murlane
