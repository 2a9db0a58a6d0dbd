#pragma once

#include "model/MeetingRecord.h"

#include <QList>

namespace murlane {

// The rules by which the library list is ordered and by which the cloud's
// copy of a meeting and this computer's record of it become one record.
class MeetingLibrary {
public:
    // Newest startedAt first; records with equal start times keep their order.
    static void sortIntoLibraryOrder(QList<MeetingRecord>& meetings);
    static QList<MeetingRecord> inLibraryOrder(QList<MeetingRecord> meetings);

    // The record as the library list holds it: without its transcript and
    // notes, which stay in the meeting file just written or read, and with
    // the sketch that lets a search skip that file and the folded text it
    // searches in memory instead of the notes. A record without either is
    // whole as it is.
    static MeetingRecord abridged(MeetingRecord whole);
    // A record of the list made whole again with what `stored`, its meeting
    // file's record, holds of what the list leaves out; a whole record as
    // it is.
    static MeetingRecord restored(MeetingRecord listed, const MeetingRecord& stored);

    // The cloud decides what the meeting is (times, titles, insights, which
    // recordings it holds); this computer keeps what only it knows (local
    // paths, save and webhook state, preferences, deletion schedules).
    static MeetingRecord merged(const MeetingRecord& remote, const MeetingRecord& local);

    // Every local record and every cloud record once per id, the pairs merged,
    // in library order.
    static QList<MeetingRecord> mergeMeetings(const QList<MeetingRecord>& local,
                                              const QList<MeetingRecord>& remote);
};

} // namespace murlane
