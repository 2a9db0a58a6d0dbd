#pragma once

#include "cloud/library/LibrarySearch.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QList>
#include <QString>

#include <vector>

namespace murlane {

// The rows of the Past list, held as positions in the lists that own the
// records rather than as copies: the library's list is shared with its search
// index, so a keystroke over ten thousand meetings copies no record. The lists
// are never changed once held, so a record's address stays put for as long as
// the rows live; two rows at the same address are the same record.
class MeetingRows {
public:
    MeetingRows() = default;
    // Every meeting of the list, in its order.
    explicit MeetingRows(QList<MeetingRecord> meetings);
    // The library's meetings at `indices`, then the cloud hits at their own
    // positions (`~index` for the cloud hit at `index`), in row order.
    MeetingRows(QList<MeetingRecord> library, QList<MeetingRecord> remote, std::vector<qsizetype> rows);

    qsizetype size() const { return qsizetype(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const MeetingRecord& at(qsizetype row) const {
        const qsizetype index = m_rows[std::size_t(row)];
        return index >= 0 ? m_library.at(index) : m_remote.at(~index);
    }
    QList<MeetingRecord> toList() const;

private:
    QList<MeetingRecord> m_library;
    QList<MeetingRecord> m_remote;
    std::vector<qsizetype> m_rows;
};

// What the Past list shows for a search text. Matching is done here, over the
// records the library already holds (LibrarySearch keeps them prepared); in
// the managed mode the hits of the cloud search are merged in, each meeting
// once.
class MeetingSearch {
public:
    // The query a search text stands for: the text without white space and
    // line breaks at either end. An empty query means no search.
    static QString query(const QString& searchText);

    // Whether the cloud is asked at all: a non-empty query, the managed mode
    // and a session to ask with.
    static bool searchesCloud(const QString& searchText, StorageMode mode, bool hasManagedSession);

    // The meetings the list shows.
    // - No query: the library as it stands, in its order.
    // - Otherwise the library's matches in library order; in the managed mode
    //   together with the cloud hits, newest start first. A cloud hit for a
    //   meeting the library holds is shown with the library's record, even
    //   when that record did not match here. Equal start times keep the local
    //   matches first, then the cloud hits in the order the cloud sent them.
    static MeetingRows filteredRows(const LibrarySearch& library, const QString& searchText, StorageMode mode,
                                    const QList<MeetingRecord>& remoteSearchResults);
    // The same for local matches already found (positions in the library,
    // as LibrarySearch::matchingIndices() gives them for this text).
    static MeetingRows rowsFor(const LibrarySearch& library, const QString& searchText,
                               const QList<qsizetype>& matches, StorageMode mode,
                               const QList<MeetingRecord>& remoteSearchResults);
    // The same rows as records.
    static QList<MeetingRecord> filteredMeetings(const LibrarySearch& library, const QString& searchText,
                                                 StorageMode mode,
                                                 const QList<MeetingRecord>& remoteSearchResults);
};

} // namespace murlane
