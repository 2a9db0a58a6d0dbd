#pragma once

#include "model/MeetingMediaKind.h"

#include <QJsonObject>
#include <QString>

namespace murlane {

// One finished stream of a meeting: what its completed upload stored.
struct MediaStreamingMediaResult {
    MeetingMediaKind kind = MeetingMediaKind::screen;
    QString objectKey{}; // as completeUpload returned it
    QString contentType{};
    qint64 byteCount = 0;
    qint64 partCount = 0;

    QJsonObject toJson() const;
    static MediaStreamingMediaResult fromJson(const QJsonObject& object);
    bool operator==(const MediaStreamingMediaResult&) const = default;
};

} // namespace murlane
