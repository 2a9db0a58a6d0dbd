#pragma once

#include "model/MeetingRecord.h"

#include <QList>
#include <QString>

namespace murlane {

// The search of the meetings library on this computer: a meeting matches when
// its display title, call title, call app, summary, notes, participants or
// transcript, joined by single spaces, hold the query regardless of letter
// case. Action items and decisions are not searched.
class LibrarySearch {
public:
    // The query a search text stands for: the text trimmed at both ends.
    static QString query(const QString& searchText);

    // `query` must not be empty.
    static bool matches(const MeetingRecord& meeting, const QString& query);

    // The meetings that match the trimmed search text, in the order given;
    // all of them when the text is blank.
    static QList<MeetingRecord> filter(const QList<MeetingRecord>& meetings, const QString& searchText);
};

} // namespace murlane
