#include "cloud/LibrarySearch.h"

#include <QStringList>

namespace murlane {

QString LibrarySearch::query(const QString& searchText) {
    return searchText.trimmed();
}

bool LibrarySearch::matches(const MeetingRecord& meeting, const QString& query) {
    const QString title = meeting.displayTitle();
    const QString participants = meeting.insights.participants.join(QLatin1Char(' '));
    const QString empty;
    const QString* parts[] = {
        &title,
        meeting.callTitle ? &*meeting.callTitle : &empty,
        meeting.callApp ? &*meeting.callApp : &empty,
        &meeting.insights.summary,
        &meeting.insights.aiNotes,
        &participants,
        meeting.transcript ? &*meeting.transcript : &empty,
    };
    // A query without a space cannot span the space between two parts, so
    // each part can be searched on its own without building the joined text.
    if (!query.contains(QLatin1Char(' '))) {
        for (const QString* part : parts) {
            if (part->contains(query, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    QStringList joined;
    for (const QString* part : parts)
        joined.append(*part);
    return joined.join(QLatin1Char(' ')).contains(query, Qt::CaseInsensitive);
}

QList<MeetingRecord> LibrarySearch::filter(const QList<MeetingRecord>& meetings, const QString& searchText) {
    const QString trimmed = query(searchText);
    if (trimmed.isEmpty())
        return meetings;
    QList<MeetingRecord> result;
    for (const MeetingRecord& meeting : meetings) {
        if (matches(meeting, trimmed))
            result.append(meeting);
    }
    return result;
}

} // namespace murlane
