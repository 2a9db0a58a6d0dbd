#pragma once

#include "cloud/LibrarySearch.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QList>
#include <QString>

namespace murlane {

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
    static QList<MeetingRecord> filteredMeetings(const LibrarySearch& library, const QString& searchText,
                                                 StorageMode mode,
                                                 const QList<MeetingRecord>& remoteSearchResults);
};

} // namespace murlane
