/*
 * Converts streams to and from text through one table, so both directions agree. A value without
 * an entry gives a null QString, and text must match a name exactly, case included.
 */
#include "capture/MediaStream.h"

#include <array>
#include <utility>

namespace murlane {

namespace {

constexpr std::array<std::pair<MediaStream, const char*>, 2> streamNames{{
    {MediaStream::screen, "screen"},
    {MediaStream::audio, "audio"},
}};

} // namespace

QString toString(MediaStream stream) {
    for (const auto& [value, name] : streamNames) {
        if (value == stream)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<MediaStream> mediaStreamFromString(const QString& text) {
    for (const auto& [value, name] : streamNames) {
        if (text == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

} // namespace murlane
