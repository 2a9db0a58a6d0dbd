#pragma once

#include "model/MeetingRecord.h"

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace murlane {

// The search of the meetings library on this computer: a meeting matches when
// its display title, call title, call app, summary, notes, participants or
// transcript, joined by single spaces, hold the query regardless of letter
// case (letters that differ only by a diacritic stay different). Action items
// and decisions are not searched.
//
// The library is searched on every keystroke, so an instance keeps the
// case-folded search text of each meeting; build it again when the list
// changes. A meeting the list holds without its transcript (see
// MeetingRecord::transcriptInFile) is matched on what it holds first; only
// when that does not match and its sketch says the whole text may, its
// transcript is read from the meeting file through the reader given.
class LibrarySearch {
public:
    // The transcript of a meeting as its file holds it; none when the file
    // holds none or cannot be read. Called from worker threads.
    using TranscriptReader = std::function<std::optional<QString>(const QUuid&)>;

    LibrarySearch() = default;
    explicit LibrarySearch(QList<MeetingRecord> meetings, TranscriptReader reader = {});
    // The same, keeping the folded text of each meeting that `previous` holds
    // unchanged (and its reader): a save changes one meeting, and folding
    // every other text again would stall typing.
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
    // A search in two steps, so that a list can show at once what memory
    // answers: first the meetings whose text held in memory (or transcript
    // read before) holds the query, and those that only their meeting file
    // can decide; then which of those their files hold. The two joined are
    // what matchingIndices() answers.
    struct InMemory {
        QList<qsizetype> matches; // ascending
        QList<qsizetype> unread;  // ascending: their transcripts decide
    };
    // Of all meetings, or of the positions in `within` (ascending).
    InMemory matchingInMemory(const QString& searchText, const QList<qsizetype>* within = nullptr) const;
    // The positions of `unread` whose transcripts hold the query, read from
    // their files; none when `cancelled` answered true before the end.
    std::optional<QList<qsizetype>> matchingInFiles(const QString& searchText, const QList<qsizetype>& unread,
                                                    const std::function<bool()>& cancelled = {}) const;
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
    // The text a meeting is searched in: the parts it holds joined, the
    // transcript last. For a meeting held without its transcript it is the
    // start of the whole text, which the transcript ends; for one held
    // without its notes it lacks them (foldedText() has them).
    static QString searchText(const MeetingRecord& meeting);
    // The search text, case-folded, in UTF-8: of a meeting held without its
    // notes the text kept in their place (MeetingRecord::notesInFile),
    // which an index shares rather than copies.
    static QByteArray foldedText(const MeetingRecord& meeting);

    // A sketch of a whole meeting's search text: which short runs of bytes its
    // folded text holds, in 512 bytes. A text that holds a query holds every
    // run of the query, so a sketch that lacks one rules the meeting out
    // without reading its file.
    static QByteArray sketch(const MeetingRecord& whole);
    static bool sketchMayHold(const QByteArray& sketch, const QByteArray& foldedQuery);

private:
    // The positions (of all meetings, or of those in `within`) whose text
    // holds the non-empty trimmed query.
    QList<qsizetype> scan(const QString& trimmed, const QList<qsizetype>* within) const;
    // Whether the meeting at `index` holds the folded query, its file read
    // when needed.
    bool holds(qsizetype index, const QByteArray& foldedQuery, const QByteArrayMatcher& matcher) const;
    enum class Answer : char { no, yes, unread };
    // The same from memory alone: unread when only its file can tell.
    Answer answerInMemory(qsizetype index, const QByteArray& foldedQuery) const;
    // Whether `text` holds the folded query, byte for byte.
    static bool holdsQuery(const QByteArray& text, const QByteArray& foldedQuery);
    // Whether `start` joined to `end` holds it where `start` alone does not.
    static bool endHolds(const QByteArray& start, const QByteArray& end, const QByteArray& foldedQuery);
    // Whether the text held and the transcript read from the file hold it.
    bool holdsWithFile(qsizetype index, const QByteArrayMatcher& matcher) const;
    // For each of `count` slots, in one slice per worker thread, whether
    // `test` holds; none when `cancelled` answered true on the way.
    static std::optional<QList<char>> testInSlices(qsizetype count,
                                                   const std::function<bool(qsizetype)>& test,
                                                   const std::function<bool()>& cancelled = {});

    QList<MeetingRecord> m_meetings;
    // The transcripts read for recent searches, shared by the indexes built
    // one on another: typing a word reads a meeting that only its transcript
    // matches once, not at every key.
    struct ReadTranscripts;
    // Folded, in UTF-8, as the search compares it.
    std::optional<QByteArray> foldedTranscriptOf(const MeetingRecord& meeting) const;
    // The same when it was read before and is still kept: the outer none
    // when it is not.
    std::optional<std::optional<QByteArray>> keptTranscriptOf(const MeetingRecord& meeting) const;

    QList<QByteArray> m_foldedTexts; // UTF-8
    TranscriptReader m_readTranscript;
    std::shared_ptr<ReadTranscripts> m_readTranscripts;
};

} // namespace murlane
