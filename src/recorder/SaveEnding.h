#pragma once

#include "model/MeetingRecord.h"

#include <QString>
#include <QStringList>
#include <QUuid>

namespace murlane {

// How the save of a finished recording ended. The save hands it back to the
// recording's run, which ends processing with it, so the save itself never
// reaches back into the run's endings.
struct SaveEnding {
    enum class Kind {
        // The meeting is stored, with the warnings of what did not work.
        saved,
        // The save stopped with the message; the meeting's record already
        // says so.
        failed,
        // Capture or upload went wrong: what reached cloud storage is kept
        // and the meeting stays as failed with the message.
        keptAsFailed,
        // Nothing could be saved: the pending meeting is removed and
        // processing fails with the message.
        abandoned,
    };

    Kind kind = Kind::failed;
    QString message;
    QUuid meetingID;
    QStringList warnings;
    // The saved meeting's record as the save left it; the run schedules the
    // clean-up of recordings kept for a webhook's receiver from it.
    MeetingRecord record;

    static SaveEnding saved(const QUuid& meetingID, const MeetingRecord& record, const QStringList& warnings) {
        return SaveEnding{Kind::saved, QString(), meetingID, warnings, record};
    }
    static SaveEnding ofKind(Kind kind, const QString& message) {
        return SaveEnding{kind, message, QUuid(), {}, {}};
    }
};

} // namespace murlane
