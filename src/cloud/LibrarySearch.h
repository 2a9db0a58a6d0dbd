#pragma once

#include "model/MeetingRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

namespace murlane {

// The search of the meetings library on this computer: a meeting matches when
// its display title, call title, call app, summary, notes, participants or
// transcript, joined by single spaces, hold the query regardless of letter
// case (letters that differ only by a diacritic stay different). Action items
// and decisions are not searched.
//
// The library is searched on every keystroke, so an instance keeps the
// case-folded search text of each meeting; build it again when the list
// changes.
class LibrarySearch {
public:
    LibrarySearch() = default;
    explicit LibrarySearch(QList<MeetingRecord> meetings);
    // The same, keeping the folded text of each meeting that `previous` holds
    // unchanged: a save changes one meeting, and folding every other
    // transcript again would stall typing.
    LibrarySearch(QList<MeetingRecord> meetings, const LibrarySearch& previous);

    // The index of `meetings`, which differ from meetings() only in the
    // meeting `savedID` (added, replaced or moved by a save): only that
    // meeting is folded again.
    LibrarySearch withSaved(QList<MeetingRecord> meetings, const QUuid& savedID) const;

    const QList<MeetingRecord>& meetings() const { return m_meetings; }

    // The meetings that match the trimmed search text, in library order; all
    // of them when the text is blank.
    QList<MeetingRecord> filter(const QString& searchText) const;
    // The same answer as positions in meetings(), which a caller can hold on
    // to without copying a record.
    QList<qsizetype> matchingIndices(const QString& searchText) const;
    // The same, looking only at the positions in `within` (ascending): the
    // matches of a query that the new one contains, since every text that
    // holds the new query holds that one too.
    QList<qsizetype> matchingIndices(const QString& searchText, const QList<qsizetype>& within) const;
    // The form a query is compared in: whether a query narrows an earlier
    // one is decided on it.
    static QString foldedQuery(const QString& searchText);

    // Whether the meeting at `index` of meetings() matches the search text
    // (false for a blank one).
    bool matchesAt(qsizetype index, const QString& searchText) const;

    // The query a search text stands for: the text trimmed at both ends.
    static QString query(const QString& searchText);
    // The rule itself, for one meeting; `query` must not be empty.
    static bool matches(const MeetingRecord& meeting, const QString& query);
    // The text a meeting is searched in.
    static QString searchText(const MeetingRecord& meeting);

private:
    // The positions (of all meetings, or of those in `within`) whose text
    // holds the non-empty trimmed query.
    QList<qsizetype> scan(const QString& trimmed, const QList<qsizetype>* within) const;

    QList<MeetingRecord> m_meetings;
    QList<QByteArray> m_foldedTexts; // UTF-8
};

} // namespace murlane
