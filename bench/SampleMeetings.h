#pragma once

#include "model/MeetingRecord.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace murlane::bench {

// Words drawn with a fixed seed, so every run measures the same library.
inline QString sentence(QRandomGenerator& random, int wordCount) {
    static const QStringList words{"budget",  "roadmap", "hiring",  "launch",   "customer",
                                   "design",  "review",  "pricing", "quarter",  "metrics",
                                   "onboard", "retain",  "latency", "incident", "contract"};
    QStringList parts;
    for (int index = 0; index < wordCount; ++index)
        parts.append(words.at(int(random.bounded(qsizetype(words.size())))));
    return parts.join(QLatin1Char(' '));
}

// The `index`th of a year and more of hourly half-hour calls, saved: a
// transcript of about 4 KB, a title and a summary.
inline MeetingRecord savedMeeting(QRandomGenerator& random, int index,
                                  StorageMode mode = StorageMode::ownR2) {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = QDateTime::fromSecsSinceEpoch(1'600'000'000 + qint64(index) * 3600, Qt::UTC);
    record.endedAt = record.startedAt.addSecs(1800);
    record.durationSeconds = 1800;
    record.callApp = QStringLiteral("Zoom");
    record.callTitle = QStringLiteral("Weekly sync %1").arg(index);
    record.transcript = sentence(random, 600);
    record.insights.title = QStringLiteral("Sync about %1").arg(sentence(random, 2));
    record.insights.summary = sentence(random, 40);
    record.insights.participants = {QStringLiteral("Ada Lovelace"), QStringLiteral("Grace Hopper")};
    record.storageMode = mode;
    record.saveStatus = MeetingSaveStatus::saved;
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    return record;
}

} // namespace murlane::bench
