#pragma once

#include <QString>

#include <optional>

namespace murlane {

// Whether a segment is a stream's initialization segment (ftyp + moov) or one
// of its media segments (moof + mdat). Named "initialization" and "media".
enum class SegmentKind { initialization, media };

QString toString(SegmentKind kind);
// Any other text gives nothing.
std::optional<SegmentKind> segmentKindFromString(const QString& text);

} // namespace murlane
