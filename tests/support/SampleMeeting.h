#pragma once

#include "model/MeetingRecord.h"

#include <QDateTime>
#include <QString>

namespace murlane {

// A meeting as a finished save stores it: a fresh id, the call's title,
// `durationSeconds` from `startedAt`, saved in `mode`, created and last
// changed when the call ended. Suites add what their case needs.
inline MeetingRecord sampleMeeting(const QString& title, const QDateTime& startedAt,
                                   int durationSeconds = 1800, StorageMode mode = StorageMode::ownR2) {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = startedAt;
    record.endedAt = startedAt.addSecs(durationSeconds);
    record.durationSeconds = durationSeconds;
    record.callTitle = title;
    record.storageMode = mode;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    return record;
}

} // namespace murlane
