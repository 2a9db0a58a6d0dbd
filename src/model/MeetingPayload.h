#pragma once

#include "model/MeetingInsights.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The part of a meeting that leaves this computer: the cloud's meeting
// record, the payload of the R2 manifest and the meeting of a webhook
// delivery. It deliberately has no equality.
struct MeetingPayload {
    QUuid id{};
    QDateTime startedAt{};
    QDateTime endedAt{};
    std::optional<QString> callApp{};
    std::optional<QString> callTitle{};
    QString transcript{}; // empty when there is none
    MeetingInsights insights{};
    qint64 durationSeconds = 0;

    // "callApp" and "callTitle" only when present (an empty text is still
    // written); every other key always.
    QJsonObject toJson() const;
    static MeetingPayload fromJson(const QJsonObject& object);
};

} // namespace murlane
