#pragma once

#include "cloud/CloudStorageContext.h"
#include "model/CallPreferences.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"
#include "recorder/DetectedCall.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The meeting being recorded or saved: its id, dates, the call's choices
// frozen at start and again at stop, where it is stored and the name the user
// gave it. The start fills it, the stop completes it, the saves read it.
struct PendingMeeting {
    std::optional<QUuid> id;
    CallPreferences preferences;
    StorageMode storageMode = StorageMode::managed;
    std::optional<CloudStorageContext> storageContext;
    qint64 duration = 0; // whole seconds, set at stop
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<QString> manualTitle;

    // Forgets what only a pending meeting needs (its dates, name and
    // storage target); the id, choices, mode and duration stay.
    void clearDatesNameAndContext() {
        startedAt.reset();
        endedAt.reset();
        manualTitle.reset();
        storageContext.reset();
    }

    // The title the library shows while the meeting is recorded and saved:
    // the detected call's trimmed title ("Call detected" when it has none),
    // else the name the user gave, else "Untitled call".
    QString displayTitle(const std::optional<DetectedCall>& call) const;

    // The record written while the meeting is recorded: status processing,
    // stage finalizing, no media yet. `at` is both createdAt and updatedAt.
    MeetingRecord inProgressRecord(const std::optional<DetectedCall>& call, const QDateTime& startedAt,
                                   const QDateTime& endedAt, qint64 durationSeconds,
                                   const QDateTime& at) const;
};

} // namespace murlane
