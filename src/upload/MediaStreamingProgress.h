#pragma once

#include "upload/MediaStreamingState.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace murlane {

// A snapshot of a streaming session for the user interface.
struct MediaStreamingProgress {
    qint64 pendingBytes = 0;
    qint64 uploadedBytes = 0;
    qint64 acceptedBytes = 0;
    qint64 maximumPendingBytes = 0;
    qint64 uploadedParts = 0;
    MediaStreamingState state;
    // Bytes of the recording on disk up to their streams' last whole
    // segment: what a crash cannot take any more, counted from each stream's start.
    qint64 savedBytes = 0;
    // Every stream not yet completed has a copy on disk that is being written.
    bool keepsLocalCopy = false;
    // What the user should know about the upload besides its numbers: the
    // copy on disk stopped, or the streams went on in their copies alone;
    // in a few words for the panel's line, and whole.
    std::optional<QString> noticeHeadline;
    std::optional<QString> notice;

    bool operator==(const MediaStreamingProgress&) const = default;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::MediaStreamingProgress)
