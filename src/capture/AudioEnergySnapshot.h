#pragma once

#include <QJsonObject>

namespace murlane {

// The loudness of each source over one mixed chunk: `timestamp` is the
// chunk's start in seconds from the mixer's timeline origin; the two levels
// are root-mean-square sample values.
struct AudioEnergySnapshot {
    double timestamp = 0;
    float micRMS = 0;
    float systemRMS = 0;

    QJsonObject toJson() const;
    static AudioEnergySnapshot fromJson(const QJsonObject& json);

    bool operator==(const AudioEnergySnapshot&) const = default;
};

} // namespace murlane
