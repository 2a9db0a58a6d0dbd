#pragma once

#include "model/MeetingMediaKind.h"

#include <QString>

namespace murlane {

// One finished stream of a meeting.
struct MediaStreamingMediaResult {
    MeetingMediaKind kind = MeetingMediaKind::screen;
    QString objectKey;
    QString contentType;
    qint64 byteCount = 0;
    qint64 partCount = 0;

    bool operator==(const MediaStreamingMediaResult&) const = default;
};

} // namespace murlane
