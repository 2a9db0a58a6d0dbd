/*
 * Reads one speaker turn from JSON and turns it into a display line, cleaning up the label, text
 * and time on the way.
 */
#include "services/AssemblyAIUtterance.h"

#include <cmath>

namespace murlane {

std::optional<AssemblyAIUtterance> AssemblyAIUtterance::fromJson(const QJsonObject& object) {
    const QJsonValue speaker = object.value(QLatin1String("speaker"));
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue start = object.value(QLatin1String("start"));
    const QJsonValue end = object.value(QLatin1String("end"));
    if (!speaker.isString() || !text.isString() || !start.isDouble() || !end.isDouble())
        return std::nullopt;
    return AssemblyAIUtterance{speaker.toString(), text.toString(), start.toDouble(), end.toDouble()};
}

std::optional<DisplaySegment> AssemblyAIUtterance::displaySegment() const {
    const QString words = text.trimmed();
    if (words.isEmpty())
        return std::nullopt;

    const QString who = speaker.trimmed();
    DisplaySegment segment;
    // "A" becomes "Speaker A", while a blank name or "unknown" in any case becomes plain
    // "Speaker".
    if (who.isEmpty() || who.toUpper() == QLatin1String("UNKNOWN"))
        segment.speakerLabel = QStringLiteral("Speaker");
    else
        segment.speakerLabel = QStringLiteral("Speaker ") + who;
    segment.text = words;

    // Milliseconds become seconds, so 12500 gives 12.5; a negative or NaN start is set to 0.
    const double seconds = start / 1000.0;
    segment.timestamp = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
    return segment;
}

} // namespace murlane
