#pragma once

#include "upload/MediaStreamingState.h"

#include <QMetaType>

namespace murlane {

// A snapshot of a streaming session for the user interface.
struct MediaStreamingProgress {
    qint64 pendingBytes = 0;
    qint64 uploadedBytes = 0;
    qint64 acceptedBytes = 0;
    qint64 maximumPendingBytes = 0;
    qint64 uploadedParts = 0;
    MediaStreamingState state;

    bool operator==(const MediaStreamingProgress&) const = default;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::MediaStreamingProgress)
