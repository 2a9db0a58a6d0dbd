#pragma once

#include "model/CallPreferences.h"
#include "model/MeetingInsights.h"
#include "model/MeetingPayload.h"
#include "model/MeetingSaveStage.h"
#include "model/MeetingSaveStatus.h"
#include "model/StorageMode.h"
#include "model/WebhookDeliveryStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The stored meeting. The recorder creates it when a recording starts and
// rewrites it, whole, at every step of the save; the meetings store keeps one
// JSON file per record. JSON keys equal the field names. Every member has an
// initialiser, so designated initialisers may leave fields out quietly.
struct MeetingRecord {
    QUuid id{};
    QDateTime startedAt{};
    QDateTime endedAt{};
    qint64 durationSeconds = 0;
    std::optional<QString> callApp{};
    std::optional<QString> callTitle{};
    std::optional<QString> transcript{};
    MeetingInsights insights{};
    bool hasScreenRecording = false;
    bool hasAudioRecording = false;
    std::optional<QString> screenFileExtension{}; // without the dot
    std::optional<QString> audioFileExtension{};  // without the dot
    std::optional<QString> localScreenPath{};     // absolute
    std::optional<QString> localAudioPath{};      // absolute
    StorageMode storageMode = StorageMode::managed;
    CallPreferences preferences{};
    MeetingSaveStatus saveStatus = MeetingSaveStatus::processing;
    MeetingSaveStage saveStage = MeetingSaveStage::finalizing;
    std::optional<QString> errorMessage{};
    std::optional<WebhookDeliveryStatus> webhookDeliveryStatus{};
    std::optional<QString> webhookErrorMessage{};
    std::optional<QDateTime> screenDeletionScheduledAt{};
    std::optional<QDateTime> audioDeletionScheduledAt{};
    QDateTime createdAt{};
    QDateTime updatedAt{};
    // What a crash cost the recording that its salvage could not keep, in
    // the user's words. Unlike errorMessage it outlives a save that
    // succeeds: the recording stays as short as the salvage left it.
    std::optional<QString> recordingLoss{};

    // Never stored. Set on a record that the library list holds without its
    // transcript, which stays in the meeting file: a list of ten thousand
    // meetings would otherwise keep every transcript in memory. It holds a
    // sketch of the text the meeting is searched in, which tells a search
    // whether the file can hold its query (see LibrarySearch). None: the
    // record is whole. Whoever writes a record back reads the transcript from
    // the file first.
    std::optional<QByteArray> transcriptInFile{};
    // Never stored. Set on a record that the library list holds without its
    // notes (summary, AI notes, next steps and decisions), which stay in the
    // meeting file like the transcript: the list shows none of them. It
    // holds what the search looks at in memory in their place: the
    // case-folded UTF-8 text the meeting is searched in, without the
    // transcript, made while the whole record was at hand (see
    // LibrarySearch). None: the record holds its notes.
    std::optional<QByteArray> notesInFile{};

    // The 13 required fields always; each optional field only when present.
    QJsonObject toJson() const;
    // Throws JsonDecodeError when a required key is missing or null, any
    // value has the wrong type, a UUID or date is malformed or an enumeration
    // holds an unknown name. Unknown keys are ignored.
    static MeetingRecord fromJson(const QJsonObject& object);

    // The title shown for the meeting, never empty: the meeting memory's
    // title unless it is blank or the untitled placeholder, else the call's
    // own title, else "Untitled call".
    QString displayTitle() const;
    MeetingPayload payload() const;
    // Whether the library can offer the recording: it is held in the
    // meeting's storage, or a local file of it exists and either the call
    // kept it or the save has not finished. Asks the file system.
    bool screenRecordingAvailable() const;
    bool audioRecordingAvailable() const;

    // Field by field; dates compare as instants, to the millisecond.
    bool operator==(const MeetingRecord& other) const = default;
};

} // namespace murlane
