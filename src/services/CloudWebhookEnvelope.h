#pragma once

#include "model/MeetingPayload.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace murlane {

// Links to the recordings of one delivery; an absent link is left out of the JSON.
struct CloudWebhookMedia {
    std::optional<QString> screenURL; // "screen_url"
    std::optional<QString> audioURL;  // "audio_url"

    QJsonObject toJson() const;
};

// The body of a "meeting.completed" JSON delivery.
struct CloudWebhookEnvelope {
    QString event = QStringLiteral("meeting.completed");
    QString source = QStringLiteral("Murlane");
    QDateTime sentAt;
    MeetingPayload meeting;
    CloudWebhookMedia media;

    QJsonObject toJson() const;
};

} // namespace murlane
