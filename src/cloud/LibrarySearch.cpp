#include "cloud/LibrarySearch.h"

#include <QByteArrayMatcher>
#include <QHash>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <QThreadPool>

#include <algorithm>
#include <numeric>

namespace murlane {

LibrarySearch::LibrarySearch(QList<MeetingRecord> meetings)
    : m_meetings(std::move(meetings)) {
    m_foldedTexts = QtConcurrent::blockingMapped(
        m_meetings, [](const MeetingRecord& meeting) { return searchText(meeting).toCaseFolded().toUtf8(); });
}

LibrarySearch::LibrarySearch(QList<MeetingRecord> meetings, const LibrarySearch& previous)
    : m_meetings(std::move(meetings)) {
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
    QtConcurrent::blockingMap(changed, [this, texts](qsizetype index) {
        texts[index] = searchText(m_meetings.at(index)).toCaseFolded().toUtf8();
    });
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
    const qsizetype count = m_meetings.size();
    QList<qsizetype> result;
    if (trimmed.isEmpty()) {
        result.resize(count);
        std::iota(result.begin(), result.end(), qsizetype(0));
        return result;
    }
    // Both sides folded the same way make a plain comparison a case-blind one.
    // UTF-8 is self-synchronising, so a byte match of the folded query is a
    // match of its characters; it halves the memory a scan reads.
    const QByteArrayMatcher matcher(trimmed.toCaseFolded().toUtf8());
    // Long transcripts make a sequential scan of a large library too slow to
    // keep up with typing; the scan is split into one slice per worker thread
    // and the hits keep their library order.
    QList<char> hit(count, 0);
    const qsizetype slices = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    QList<QPair<qsizetype, qsizetype>> ranges;
    for (qsizetype slice = 0; slice < slices; ++slice)
        ranges.append({count * slice / slices, count * (slice + 1) / slices});
    QtConcurrent::blockingMap(ranges, [&](const QPair<qsizetype, qsizetype>& range) {
        for (qsizetype index = range.first; index < range.second; ++index)
            hit[index] = char(matcher.indexIn(m_foldedTexts.at(index)) >= 0);
    });
    for (qsizetype index = 0; index < count; ++index) {
        if (hit.at(index))
            result.append(index);
    }
    return result;
}

} // namespace murlane
