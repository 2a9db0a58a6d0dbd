#pragma once

#include "cloud/streaming/MediaStreamingMediaResult.h"

#include <QList>
#include <QUuid>

namespace murlane {

// What a finished session returns: one result per stream, audio before screen.
struct MediaStreamingResult {
    QUuid meetingID;
    QList<MediaStreamingMediaResult> media;

    bool operator==(const MediaStreamingResult&) const = default;
};

} // namespace murlane
