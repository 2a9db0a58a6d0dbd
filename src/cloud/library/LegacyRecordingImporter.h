#pragma once

#include "model/MeetingRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace murlane {

// Reads the recordings that the older, purely local versions kept under
// <root>/<client>/<yyyy-MM-dd_HHmmss>/recording_*.mp4 (with the audio file
// and transcript beside them) as meeting records. Reads only; the caller
// decides which records are new and writes their meeting files.
class LegacyRecordingImporter {
public:
    // `now` is the start time of a recording whose folder name is no date and
    // whose file has no modification date.
    static QList<MeetingRecord> importRecordings(const QString& root, const QDateTime& now);

    // The same text always gives the same id: the first 16 bytes of its
    // SHA-256, unchanged (no version digit is forced).
    static QUuid stableUUID(const QString& text);

    // "<folder>/<stem>_transcript.txt" beside a recording file.
    static QString legacyTranscriptPath(const QString& recordingPath);

    // "acme-corp" -> "Acme Corp".
    static QString clientTitle(const QString& clientName);
};

} // namespace murlane
