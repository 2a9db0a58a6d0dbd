#include "cloud/library/LibrarySearch.h"

#include <QByteArrayMatcher>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

namespace murlane {

namespace {

// 4096 bits, one per hash of a run of one, two or three bytes.
constexpr qsizetype sketchBytes = 512;
constexpr quint32 sketchBits = sketchBytes * 8;

quint32 runBit(const char* run, qsizetype length) {
    quint32 hash = 2166136261u ^ quint32(length);
    for (qsizetype index = 0; index < length; ++index) {
        hash ^= quint8(run[index]);
        hash *= 16777619u;
    }
    return (hash ^ (hash >> 15)) % sketchBits;
}

// What the transcripts kept for searching may take before they are let go:
// the hits of a word that only transcripts hold, in a large library, without
// holding every transcript again. They are kept as the search compares them,
// folded and in UTF-8, which for most speech is half their size as text.
constexpr qsizetype readTranscriptsBudget = 4 * 1024 * 1024;

// The UTF-8 of a text that is kept: toUtf8() reserves room for three bytes
// per character, and ten thousand kept texts would hold that slack too.
QByteArray compactUtf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.squeeze();
    return bytes;
}

} // namespace

struct LibrarySearch::ReadTranscripts {
    struct Entry {
        QByteArray sketch;                    // of the record it was read for
        std::optional<QByteArray> transcript; // folded, UTF-8
    };
    QMutex mutex;
    QHash<QUuid, Entry> entries;
    qsizetype bytes = 0;
};

LibrarySearch::LibrarySearch(QList<MeetingRecord> meetings, TranscriptReader reader)
    : m_meetings(std::move(meetings))
    , m_readTranscript(std::move(reader))
    , m_readTranscripts(std::make_shared<ReadTranscripts>()) {
    m_foldedTexts = QtConcurrent::blockingMapped(
        m_meetings, [](const MeetingRecord& meeting) { return foldedText(meeting); });
}

LibrarySearch::LibrarySearch(QList<MeetingRecord> meetings, const LibrarySearch& previous)
    : m_meetings(std::move(meetings))
    , m_readTranscript(previous.m_readTranscript)
    , m_readTranscripts(previous.m_readTranscripts) {
    QHash<QUuid, qsizetype> known;
    known.reserve(previous.m_meetings.size());
    for (qsizetype index = 0; index < previous.m_meetings.size(); ++index)
        known.insert(previous.m_meetings.at(index).id, index);
    m_foldedTexts.resize(m_meetings.size());
    QList<qsizetype> changed;
    for (qsizetype index = 0; index < m_meetings.size(); ++index) {
        const MeetingRecord& meeting = m_meetings.at(index);
        const auto before = known.constFind(meeting.id);
        if (before != known.cend() && previous.m_meetings.at(*before) == meeting)
            m_foldedTexts[index] = previous.m_foldedTexts.at(*before);
        else
            changed.append(index);
    }
    // Each worker writes its own slots of a list that is not shared.
    QByteArray* const texts = m_foldedTexts.data();
    QtConcurrent::blockingMap(
        changed, [this, texts](qsizetype index) { texts[index] = foldedText(m_meetings.at(index)); });
}

LibrarySearch LibrarySearch::withSaved(QList<MeetingRecord> meetings, const QUuid& savedID) const {
    const auto position = [&](const QList<MeetingRecord>& list) -> qsizetype {
        for (qsizetype index = 0; index < list.size(); ++index) {
            if (list.at(index).id == savedID)
                return index;
        }
        return -1;
    };
    const qsizetype before = position(m_meetings);
    const qsizetype after = position(meetings);
    const qsizetype expected = m_meetings.size() + (before < 0 ? 1 : 0);
    if (after < 0 || meetings.size() != expected || m_foldedTexts.size() != m_meetings.size())
        return LibrarySearch(std::move(meetings), *this);
    LibrarySearch result;
    result.m_readTranscript = m_readTranscript;
    result.m_readTranscripts = m_readTranscripts;
    result.m_foldedTexts = m_foldedTexts;
    if (before >= 0)
        result.m_foldedTexts.removeAt(before);
    result.m_foldedTexts.insert(after, foldedText(meetings.at(after)));
    result.m_meetings = std::move(meetings);
    return result;
}

bool LibrarySearch::matchesAt(qsizetype index, const QString& searchText) const {
    const QByteArray folded = foldedQuery(searchText).toUtf8();
    return !folded.isEmpty() && holds(index, folded, QByteArrayMatcher(folded));
}

bool LibrarySearch::holds(qsizetype index, const QByteArray& foldedQuery,
                          const QByteArrayMatcher& matcher) const {
    switch (answerInMemory(index, foldedQuery)) {
    case Answer::yes:
        return true;
    case Answer::no:
        return false;
    case Answer::unread:
        break;
    }
    return holdsWithFile(index, matcher);
}

LibrarySearch::Answer LibrarySearch::answerInMemory(qsizetype index, const QByteArray& foldedQuery) const {
    const QByteArray& text = m_foldedTexts.at(index);
    if (holdsQuery(text, foldedQuery))
        return Answer::yes;
    const MeetingRecord& meeting = m_meetings.at(index);
    if (!meeting.transcriptInFile || !m_readTranscript ||
        !sketchMayHold(*meeting.transcriptInFile, foldedQuery))
        return Answer::no;
    const std::optional<std::optional<QByteArray>> kept = keptTranscriptOf(meeting);
    if (!kept)
        return Answer::unread;
    // The text held is the start of the whole one, which the transcript
    // ends; a match may lie in the transcript or run into it. Folding goes
    // character by character, so the folded parts joined are the whole text
    // folded.
    return *kept && endHolds(text, **kept, foldedQuery) ? Answer::yes : Answer::no;
}

bool LibrarySearch::holdsQuery(const QByteArray& text, const QByteArray& foldedQuery) {
    // glibc's memmem, about twice as fast as QByteArrayMatcher on texts of
    // a few hundred bytes: a keystroke scans ten thousand of them.
    return memmem(text.constData(), std::size_t(text.size()), foldedQuery.constData(),
                  std::size_t(foldedQuery.size())) != nullptr;
}

bool LibrarySearch::endHolds(const QByteArray& start, const QByteArray& end, const QByteArray& foldedQuery) {
    if (holdsQuery(end, foldedQuery))
        return true;
    // A match across the seam starts in the last bytes of the start and ends
    // in the first ones of the end; joining the two texts would copy both.
    const qsizetype reach = foldedQuery.size() - 1;
    const QByteArray seam = start.right(reach) + end.left(reach);
    return holdsQuery(seam, foldedQuery);
}

bool LibrarySearch::holdsWithFile(qsizetype index, const QByteArrayMatcher& matcher) const {
    const std::optional<QByteArray> transcript = foldedTranscriptOf(m_meetings.at(index));
    return transcript && matcher.indexIn(m_foldedTexts.at(index) + *transcript) >= 0;
}

std::optional<std::optional<QByteArray>> LibrarySearch::keptTranscriptOf(const MeetingRecord& meeting) const {
    ReadTranscripts* const kept = m_readTranscripts.get();
    if (!kept)
        return std::nullopt;
    const QMutexLocker lock(&kept->mutex);
    const auto found = kept->entries.constFind(meeting.id);
    // A save that changed the meeting changed its sketch too.
    if (found == kept->entries.cend() || found->sketch != *meeting.transcriptInFile)
        return std::nullopt;
    return found->transcript;
}

std::optional<QByteArray> LibrarySearch::foldedTranscriptOf(const MeetingRecord& meeting) const {
    if (std::optional<std::optional<QByteArray>> kept = keptTranscriptOf(meeting))
        return *kept;
    const std::optional<QString> read = m_readTranscript(meeting.id);
    const std::optional<QByteArray> transcript =
        read ? std::optional<QByteArray>(compactUtf8(read->toCaseFolded())) : std::nullopt;
    if (ReadTranscripts* const kept = m_readTranscripts.get()) {
        const QMutexLocker lock(&kept->mutex);
        const qsizetype size = transcript ? transcript->size() : 0;
        if (kept->bytes + size > readTranscriptsBudget) {
            kept->entries.clear();
            kept->bytes = 0;
        }
        const auto previous = kept->entries.constFind(meeting.id);
        if (previous != kept->entries.cend() && previous->transcript)
            kept->bytes -= previous->transcript->size();
        kept->entries.insert(meeting.id, {*meeting.transcriptInFile, transcript});
        kept->bytes += size;
    }
    return transcript;
}

QByteArray LibrarySearch::sketch(const MeetingRecord& whole) {
    const QByteArray text = searchText(whole).toCaseFolded().toUtf8();
    QByteArray bits(sketchBytes, '\0');
    const auto set = [&bits](quint32 bit) {
        bits[qsizetype(bit / 8)] = char(quint8(bits.at(qsizetype(bit / 8))) | (1u << (bit % 8)));
    };
    for (qsizetype start = 0; start < text.size(); ++start) {
        for (qsizetype length = 1; length <= 3 && start + length <= text.size(); ++length)
            set(runBit(text.constData() + start, length));
    }
    return bits;
}

bool LibrarySearch::sketchMayHold(const QByteArray& sketch, const QByteArray& foldedQuery) {
    if (sketch.size() != sketchBytes)
        return true;
    // Runs of the longest length sketched say the most.
    const qsizetype length = std::min<qsizetype>(3, foldedQuery.size());
    for (qsizetype start = 0; start + length <= foldedQuery.size(); ++start) {
        const quint32 bit = runBit(foldedQuery.constData() + start, length);
        if (!(quint8(sketch.at(qsizetype(bit / 8))) & (1u << (bit % 8))))
            return false;
    }
    return true;
}

QString LibrarySearch::foldedQuery(const QString& searchText) {
    return query(searchText).toCaseFolded();
}

QString LibrarySearch::query(const QString& searchText) {
    return searchText.trimmed();
}

QString LibrarySearch::searchText(const MeetingRecord& meeting) {
    const QStringList parts{
        meeting.displayTitle(),
        meeting.callTitle.value_or(QString()),
        meeting.callApp.value_or(QString()),
        meeting.insights.summary,
        meeting.insights.aiNotes,
        meeting.insights.participants.join(QLatin1Char(' ')),
        meeting.transcript.value_or(QString()),
    };
    return parts.join(QLatin1Char(' '));
}

QByteArray LibrarySearch::foldedText(const MeetingRecord& meeting) {
    if (meeting.notesInFile)
        return *meeting.notesInFile;
    return compactUtf8(searchText(meeting).toCaseFolded());
}

bool LibrarySearch::matches(const MeetingRecord& meeting, const QString& query) {
    return searchText(meeting).contains(query, Qt::CaseInsensitive);
}

QList<MeetingRecord> LibrarySearch::filter(const QString& searchText) const {
    if (query(searchText).isEmpty())
        return m_meetings;
    QList<MeetingRecord> result;
    for (const qsizetype index : matchingIndices(searchText))
        result.append(m_meetings.at(index));
    return result;
}

QList<qsizetype> LibrarySearch::matchingIndices(const QString& searchText) const {
    const QString trimmed = query(searchText);
    if (trimmed.isEmpty()) {
        QList<qsizetype> all(m_meetings.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        return all;
    }
    return scan(trimmed, nullptr);
}

QList<qsizetype> LibrarySearch::matchingIndices(const QString& searchText,
                                                const QList<qsizetype>& within) const {
    const QString trimmed = query(searchText);
    if (trimmed.isEmpty())
        return matchingIndices(searchText);
    return scan(trimmed, &within);
}

std::optional<QList<char>> LibrarySearch::testInSlices(qsizetype count,
                                                       const std::function<bool(qsizetype)>& test,
                                                       const std::function<bool()>& cancelled) {
    // Long texts, and the files of meetings held without their transcripts,
    // make a sequential scan of a large library too slow to keep up with
    // typing; the scan is split into one slice per worker thread and the
    // hits keep their library order.
    QList<char> hit(count, 0);
    std::atomic<bool> stopped = false;
    const qsizetype slices = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    QList<QPair<qsizetype, qsizetype>> ranges;
    for (qsizetype slice = 0; slice < slices; ++slice)
        ranges.append({count * slice / slices, count * (slice + 1) / slices});
    QtConcurrent::blockingMap(ranges, [&](const QPair<qsizetype, qsizetype>& range) {
        for (qsizetype slot = range.first; slot < range.second; ++slot) {
            if (cancelled && (stopped || cancelled())) {
                stopped = true;
                return;
            }
            hit[slot] = char(test(slot));
        }
    });
    if (stopped)
        return std::nullopt;
    return hit;
}

QList<qsizetype> LibrarySearch::scan(const QString& trimmed, const QList<qsizetype>* within) const {
    const qsizetype count = within ? within->size() : m_meetings.size();
    const auto position = [within](qsizetype slot) {
        return within ? within->at(slot) : slot;
    };
    // Both sides folded the same way make a plain comparison a case-blind one.
    // UTF-8 is self-synchronising, so a byte match of the folded query is a
    // match of its characters; it halves the memory a scan reads.
    const QByteArray folded = trimmed.toCaseFolded().toUtf8();
    const QByteArrayMatcher matcher(folded);
    const QList<char> hit =
        *testInSlices(count, [&](qsizetype slot) { return holds(position(slot), folded, matcher); });
    QList<qsizetype> result;
    for (qsizetype slot = 0; slot < count; ++slot) {
        if (hit.at(slot))
            result.append(position(slot));
    }
    return result;
}

LibrarySearch::InMemory LibrarySearch::matchingInMemory(const QString& searchText,
                                                        const QList<qsizetype>* within) const {
    const QString trimmed = query(searchText);
    InMemory answer;
    if (trimmed.isEmpty()) {
        answer.matches = matchingIndices(searchText);
        return answer;
    }
    const qsizetype count = within ? within->size() : m_meetings.size();
    const auto position = [within](qsizetype slot) {
        return within ? within->at(slot) : slot;
    };
    const QByteArray folded = trimmed.toCaseFolded().toUtf8();
    // One pass on the caller's worker, not slices on the shared pool: what
    // memory holds is scanned in a few milliseconds, while the shared pool
    // may be busy reading the library's files (a refresh when the window
    // opens), behind which sliced work waited up to 170 ms.
    QList<Answer> answers(count, Answer::no);
    for (qsizetype slot = 0; slot < count; ++slot)
        answers[slot] = answerInMemory(position(slot), folded);
    for (qsizetype slot = 0; slot < count; ++slot) {
        if (answers.at(slot) == Answer::yes)
            answer.matches.append(position(slot));
        else if (answers.at(slot) == Answer::unread)
            answer.unread.append(position(slot));
    }
    return answer;
}

std::optional<QList<qsizetype>> LibrarySearch::matchingInFiles(const QString& searchText,
                                                               const QList<qsizetype>& unread,
                                                               const std::function<bool()>& cancelled) const {
    const QByteArray folded = foldedQuery(searchText).toUtf8();
    if (folded.isEmpty())
        return QList<qsizetype>();
    const QByteArrayMatcher matcher(folded);
    const std::optional<QList<char>> hit = testInSlices(
        unread.size(), [&](qsizetype slot) { return holdsWithFile(unread.at(slot), matcher); }, cancelled);
    if (!hit)
        return std::nullopt;
    QList<qsizetype> result;
    for (qsizetype slot = 0; slot < unread.size(); ++slot) {
        if (hit->at(slot))
            result.append(unread.at(slot));
    }
    return result;
}

} // namespace murlane
