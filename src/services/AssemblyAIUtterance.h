#pragma once

#include "services/DisplaySegment.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace murlane {

// One speaker turn of a finished AssemblyAI transcript.
struct AssemblyAIUtterance {
    QString speaker;
    QString text;
    double start = 0; // milliseconds
    double end = 0;   // milliseconds; read but unused

    // None when a key is missing or has the wrong type.
    static std::optional<AssemblyAIUtterance> fromJson(const QJsonObject& object);

    // The transcript line for this turn, or none when it holds no words.
    std::optional<DisplaySegment> displaySegment() const;

    bool operator==(const AssemblyAIUtterance&) const = default;
};

} // namespace murlane
