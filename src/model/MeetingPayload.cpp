/*
 * Writes and reads the JSON form of the payload. Both directions use the same eight keys and
 * matching json helpers for ids, dates and durations, so the two methods have to change together.
 */
#include "model/MeetingPayload.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MeetingPayload::toJson() const {
    QJsonObject object{
        {QLatin1StringView("id"), json::uuidText(id)},
        {QLatin1StringView("startedAt"), json::dateText(startedAt)},
        {QLatin1StringView("endedAt"), json::dateText(endedAt)},
        {QLatin1StringView("transcript"), transcript},
        {QLatin1StringView("insights"), insights.toJson()},
        {QLatin1StringView("durationSeconds"), json::durationNumber(durationSeconds)},
    };
    json::insertOptional(object, QLatin1StringView("callApp"), callApp);
    json::insertOptional(object, QLatin1StringView("callTitle"), callTitle);
    return object;
}

MeetingPayload MeetingPayload::fromJson(const QJsonObject& object) {
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new field goes to the same place here as in the header. A required key that cannot be read
    // throws, so no half-filled payload comes back.
    return MeetingPayload{
        .id = json::requireUuid(object, QLatin1StringView("id")),
        .startedAt = json::requireDate(object, QLatin1StringView("startedAt")),
        .endedAt = json::requireDate(object, QLatin1StringView("endedAt")),
        .callApp = json::optionalString(object, QLatin1StringView("callApp")),
        .callTitle = json::optionalString(object, QLatin1StringView("callTitle")),
        .transcript = json::requireString(object, QLatin1StringView("transcript")),
        .insights = json::requireRecord<MeetingInsights>(object, QLatin1StringView("insights")),
        .durationSeconds = json::requireDuration(object, QLatin1StringView("durationSeconds")),
    };
}

} // namespace murlane
