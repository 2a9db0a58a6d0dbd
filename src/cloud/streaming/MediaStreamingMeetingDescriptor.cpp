/*
 * Converts a meeting's description to JSON and back, where the call's app and title may be absent.
 */
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MediaStreamingMeetingDescriptor::toJson() const {
    QJsonObject object{{QStringLiteral("meetingID"), json::uuidText(meetingID)},
                       {QStringLiteral("startedAt"), json::dateText(startedAt)}};
    // An unset value leaves its key out instead of writing null or an empty text, so a title that
    // is set but empty stays distinct from none in the JSON.
    if (callApp)
        object.insert(QStringLiteral("callApp"), *callApp);
    if (callTitle)
        object.insert(QStringLiteral("callTitle"), *callTitle);
    return object;
}

MediaStreamingMeetingDescriptor MediaStreamingMeetingDescriptor::fromJson(const QJsonObject& object) {
    return {json::requireUuid(object, QLatin1StringView("meetingID")),
            json::requireDate(object, QLatin1StringView("startedAt")),
            json::optionalString(object, QLatin1StringView("callApp")),
            json::optionalString(object, QLatin1StringView("callTitle"))};
}

} // namespace murlane
