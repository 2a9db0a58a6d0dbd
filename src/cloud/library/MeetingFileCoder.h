#pragma once

#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The one JSON form of everything the meetings store, the cloud copies and
// the manifests write: pretty-printed, keys sorted, dates as whole-second UTC
// ISO 8601 text. Reading is as strict as the records are (a date with a
// fraction of a second does not read), and ignores keys it does not know.
class MeetingFileCoder {
public:
    static QByteArray encode(const QJsonObject& object);
    static QByteArray encode(const MeetingRecord& record);
    static QByteArray encode(const MeetingPayload& payload);

    // A meeting file's record. A file holding only a payload (the older form)
    // becomes a saved, complete record of `currentMode`; anything else that
    // does not read is none. Bytes that are not UTF-8 inside the file's texts
    // (a transcript pasted from another encoding, a damaged sector) do not
    // cost the meeting: each undecodable sequence reads as U+FFFD, and
    // `textReplaced` (when given) tells that this happened.
    static std::optional<MeetingRecord> decodeMeetingFile(const QByteArray& bytes, StorageMode currentMode,
                                                          bool* textReplaced = nullptr);

    // The record an older payload-only file stands for.
    static MeetingRecord recordFromPayload(const MeetingPayload& payload, StorageMode mode);

    // The file name of a meeting: its UUID in lower case and ".json". A null
    // UUID names no meeting and gives none, so no file is ever named by it.
    static std::optional<QString> meetingFileName(const QUuid& id);
};

} // namespace murlane
