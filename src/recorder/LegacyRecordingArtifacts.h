#pragma once

#include <QUrl>

#include <optional>

namespace murlane {

// The local files of a recording made before recordings were streamed: the
// screen recording with the call audio and, when there is one, the audio-only
// recording.
struct LegacyRecordingArtifacts {
    QUrl screenURL;
    std::optional<QUrl> audioURL;

    bool operator==(const LegacyRecordingArtifacts&) const = default;
};

} // namespace murlane
