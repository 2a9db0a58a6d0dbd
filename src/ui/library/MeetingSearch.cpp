#include "ui/library/MeetingSearch.h"

#include "cloud/MeetingLibrary.h"

#include <QHash>
#include <QUuid>

namespace murlane {

QString MeetingSearch::query(const QString& searchText) {
    return LibrarySearch::query(searchText);
}

bool MeetingSearch::searchesCloud(const QString& searchText, StorageMode mode, bool hasManagedSession) {
    return !query(searchText).isEmpty() && mode == StorageMode::managed && hasManagedSession;
}

QList<MeetingRecord> MeetingSearch::filteredMeetings(const LibrarySearch& library, const QString& searchText,
                                                     StorageMode mode,
                                                     const QList<MeetingRecord>& remoteSearchResults) {
    if (query(searchText).isEmpty())
        return library.meetings();
    QList<MeetingRecord> matches = library.filter(searchText);
    if (mode != StorageMode::managed || remoteSearchResults.isEmpty())
        return matches;

    // One entry per meeting id, in the order the ids were first seen, so the
    // stable sort below has a defined answer for equal start times.
    QHash<QUuid, qsizetype> position;
    position.reserve(matches.size() + remoteSearchResults.size());
    for (qsizetype index = 0; index < matches.size(); ++index)
        position.insert(matches.at(index).id, index);

    QHash<QUuid, qsizetype> libraryIndex;
    const QList<MeetingRecord>& meetings = library.meetings();
    libraryIndex.reserve(meetings.size());
    for (qsizetype index = 0; index < meetings.size(); ++index)
        libraryIndex.insert(meetings.at(index).id, index);

    for (const MeetingRecord& hit : remoteSearchResults) {
        const auto known = libraryIndex.constFind(hit.id);
        const MeetingRecord& shown = known != libraryIndex.cend() ? meetings.at(*known) : hit;
        const auto existing = position.constFind(hit.id);
        if (existing != position.cend()) {
            matches[*existing] = shown;
        } else {
            position.insert(hit.id, matches.size());
            matches.append(shown);
        }
    }
    MeetingLibrary::sortIntoLibraryOrder(matches);
    return matches;
}

} // namespace murlane
