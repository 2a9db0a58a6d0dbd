#include "capture/AudioEnergySnapshot.h"

namespace murlane {

QJsonObject AudioEnergySnapshot::toJson() const {
    return QJsonObject{
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("micRMS"), double(micRMS)},
        {QStringLiteral("systemRMS"), double(systemRMS)},
    };
}

AudioEnergySnapshot AudioEnergySnapshot::fromJson(const QJsonObject& json) {
    AudioEnergySnapshot snapshot;
    snapshot.timestamp = json.value(QStringLiteral("timestamp")).toDouble();
    snapshot.micRMS = float(json.value(QStringLiteral("micRMS")).toDouble());
    snapshot.systemRMS = float(json.value(QStringLiteral("systemRMS")).toDouble());
    return snapshot;
}

} // namespace murlane
