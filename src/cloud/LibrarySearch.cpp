#include "cloud/LibrarySearch.h"

#include <QByteArrayMatcher>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <QThreadPool>

#include <algorithm>

namespace murlane {

LibrarySearch::LibrarySearch(QList<MeetingRecord> meetings)
    : m_meetings(std::move(meetings)) {
    m_foldedTexts = QtConcurrent::blockingMapped(
        m_meetings, [](const MeetingRecord& meeting) { return searchText(meeting).toCaseFolded().toUtf8(); });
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
    const QString trimmed = query(searchText);
    if (trimmed.isEmpty())
        return m_meetings;
    // Both sides folded the same way make a plain comparison a case-blind one.
    // UTF-8 is self-synchronising, so a byte match of the folded query is a
    // match of its characters; it halves the memory a scan reads.
    const QByteArrayMatcher matcher(trimmed.toCaseFolded().toUtf8());
    const qsizetype count = m_meetings.size();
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
    QList<MeetingRecord> result;
    for (qsizetype index = 0; index < count; ++index) {
        if (hit.at(index))
            result.append(m_meetings.at(index));
    }
    return result;
}

} // namespace murlane
