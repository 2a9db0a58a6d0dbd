/*
 * Turns a search text into the rows of the Past list. filteredRows() gets the matching positions
 * from the library and passes them to rowsFor(), which returns them as they are or merges the
 * cloud hits in and sorts the result; filteredMeetings() copies those rows out as records. A row
 * is a signed position: zero and up index the library's list, negative values the cloud hits held
 * beside it. A query that is empty after trimming skips matching and merging and yields the whole
 * library.
 */
#include "ui/library/MeetingSearch.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <numeric>

namespace murlane {

QString MeetingSearch::query(const QString& searchText) {
    return LibrarySearch::query(searchText);
}

bool MeetingSearch::searchesCloud(const QString& searchText, StorageMode mode, bool hasManagedSession) {
    return !query(searchText).isEmpty() && mode == StorageMode::managed && hasManagedSession;
}

// m_rows takes its size from m_library, not from the moved-from argument, so m_library must stay
// declared before it.
MeetingRows::MeetingRows(QList<MeetingRecord> meetings)
    : m_library(std::move(meetings))
    , m_rows(std::size_t(m_library.size())) {
    std::iota(m_rows.begin(), m_rows.end(), qsizetype(0));
}

MeetingRows::MeetingRows(QList<MeetingRecord> library, QList<MeetingRecord> remote,
                         std::vector<qsizetype> rows)
    : m_library(std::move(library))
    , m_remote(std::move(remote))
    , m_rows(std::move(rows)) {}

QList<MeetingRecord> MeetingRows::toList() const {
    QList<MeetingRecord> meetings;
    meetings.reserve(size());
    for (qsizetype row = 0; row < size(); ++row)
        meetings.append(at(row));
    return meetings;
}

QList<MeetingRecord> MeetingSearch::filteredMeetings(const LibrarySearch& library, const QString& searchText,
                                                     StorageMode mode,
                                                     const QList<MeetingRecord>& remoteSearchResults) {
    return filteredRows(library, searchText, mode, remoteSearchResults).toList();
}

MeetingRows MeetingSearch::filteredRows(const LibrarySearch& library, const QString& searchText,
                                        StorageMode mode, const QList<MeetingRecord>& remoteSearchResults) {
    if (query(searchText).isEmpty())
        return MeetingRows(library.meetings());
    return rowsFor(library, searchText, library.matchingIndices(searchText), mode, remoteSearchResults);
}

MeetingRows MeetingSearch::rowsFor(const LibrarySearch& library, const QString& searchText,
                                   const QList<qsizetype>& matches, StorageMode mode,
                                   const QList<MeetingRecord>& remoteSearchResults) {
    const QList<MeetingRecord>& meetings = library.meetings();
    if (query(searchText).isEmpty())
        return MeetingRows(meetings);
    std::vector<qsizetype> rows(matches.cbegin(), matches.cend());
    // Without cloud hits nothing is sorted: the rows keep the order of `matches`.
    if (mode != StorageMode::managed || remoteSearchResults.isEmpty())
        return MeetingRows(meetings, {}, std::move(rows));

    // One entry per meeting id, in the order the ids were first seen, so the
    // stable sort below has a defined answer for equal start times.
    QHash<QUuid, qsizetype> libraryIndex;
    libraryIndex.reserve(meetings.size());
    for (qsizetype index = 0; index < meetings.size(); ++index)
        libraryIndex.insert(meetings.at(index).id, index);
    QHash<QUuid, std::size_t> position;
    position.reserve(rows.size() + std::size_t(remoteSearchResults.size()));
    // Maps a meeting to its slot in `rows`, not to its library index: with rows {4, 9}, the
    // meeting at index 9 gets slot 1.
    for (std::size_t row = 0; row < rows.size(); ++row)
        position.insert(meetings.at(rows[row]).id, row);

    // A cloud hit for a meeting the library holds shows the library's record.
    QList<MeetingRecord> remote;
    for (const MeetingRecord& hit : remoteSearchResults) {
        const auto known = libraryIndex.constFind(hit.id);
        qsizetype shown = 0;
        if (known != libraryIndex.cend()) {
            shown = *known;
        } else {
            // The size is read before the append, so it is the index the hit is about to take. The
            // first hit kept becomes ~0 = -1 and the third ~2 = -3; a plain minus sign could not
            // tell index 0 of the two lists apart.
            shown = ~remote.size();
            remote.append(hit);
        }
        const auto existing = position.constFind(hit.id);
        if (existing != position.cend()) {
            // The slot is reused, so no id gains a second row. When a cloud-only id comes twice,
            // the later copy takes over the row and the earlier one stays in `remote` without a
            // row.
            rows[*existing] = shown;
        } else {
            position.insert(hit.id, rows.size());
            rows.push_back(shown);
        }
    }
    // The library's order: newest start first, equal starts as first seen.
    const auto startedAt = [&](qsizetype index) -> const QDateTime& {
        return index >= 0 ? meetings.at(index).startedAt : remote.at(~index).startedAt;
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](qsizetype a, qsizetype b) { return startedAt(a) > startedAt(b); });
    // `remote` may be moved only after the sort, whose comparisons read start times from it.
    return MeetingRows(meetings, std::move(remote), std::move(rows));
}

} // namespace murlane
