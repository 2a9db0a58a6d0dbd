/*
 * Writes a webhook envelope as JSON, with the event, source and sending time at the top level and
 * the meeting and media links nested as objects built by their own toJson.
 */
#include "services/CloudWebhookEnvelope.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject CloudWebhookMedia::toJson() const {
    QJsonObject object;
    json::insertOptional(object, QLatin1StringView("screen_url"), screenURL);
    json::insertOptional(object, QLatin1StringView("audio_url"), audioURL);
    return object;
}

QJsonObject CloudWebhookEnvelope::toJson() const {
    return QJsonObject{
        {QLatin1String("event"), event},
        {QLatin1String("source"), source},
        {QLatin1String("sentAt"), json::dateText(sentAt)},
        {QLatin1String("meeting"), meeting.toJson()},
        {QLatin1String("media"), media.toJson()},
    };
}

} // namespace murlane
