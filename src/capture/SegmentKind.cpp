/*
 * Converts segment kinds to text and back by searching one shared table, so both directions agree.
 */
#include "capture/SegmentKind.h"

#include <array>
#include <utility>

namespace murlane {

namespace {

constexpr std::array<std::pair<SegmentKind, const char*>, 2> kindNames{{
    {SegmentKind::initialization, "initialization"},
    {SegmentKind::media, "media"},
}};

} // namespace

QString toString(SegmentKind kind) {
    for (const auto& [value, name] : kindNames) {
        if (value == kind)
            return QString::fromLatin1(name);
    }
    // A kind without a table row ends here, as a null string.
    return {};
}

std::optional<SegmentKind> segmentKindFromString(const QString& text) {
    for (const auto& [value, name] : kindNames) {
        // The match is exact and case-sensitive: "Media" gives nothing.
        if (text == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

} // namespace murlane
