#pragma once

#include <QString>

#include <optional>

namespace murlane {

// Which writer produced a segment. Persisted and sent by name ("screen",
// "audio"), the same names the meeting model uses for its media kinds.
enum class MediaStream { screen, audio };

QString toString(MediaStream stream);
// Any other text gives nothing.
std::optional<MediaStream> mediaStreamFromString(const QString& text);

} // namespace murlane
