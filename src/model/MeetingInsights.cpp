/*
 * Turns the meeting memory into JSON and back, handing each action item to MeetingActionItem.
 * Writing puts down every field, empty or not, while reading starts from a default object and
 * fills it key by key.
 */
#include "model/MeetingInsights.h"

#include "model/JsonCoding.h"

#include <QJsonArray>

namespace murlane {

QJsonObject MeetingInsights::toJson() const {
    QJsonArray items;
    for (const MeetingActionItem& item : actionItems)
        items.append(item.toJson());
    return QJsonObject{
        {QLatin1StringView("title"), title},
        {QLatin1StringView("summary"), summary},
        {QLatin1StringView("aiNotes"), aiNotes},
        {QLatin1StringView("participants"), QJsonArray::fromStringList(participants)},
        {QLatin1StringView("actionItems"), items},
        {QLatin1StringView("decisions"), QJsonArray::fromStringList(decisions)},
    };
}

MeetingInsights MeetingInsights::fromJson(const QJsonObject& object) {
    MeetingInsights insights;
    // value_or steps in only when the key gives no value; a blank title passes through here and is
    // dealt with by MeetingRecord::displayTitle().
    insights.title = json::optionalString(object, QLatin1StringView("title")).value_or(untitledCallTitle());
    insights.summary = json::optionalString(object, QLatin1StringView("summary")).value_or(QString());
    insights.aiNotes = json::optionalString(object, QLatin1StringView("aiNotes")).value_or(QString());
    insights.participants =
        json::optionalStringList(object, QLatin1StringView("participants")).value_or(QStringList());
    insights.decisions =
        json::optionalStringList(object, QLatin1StringView("decisions")).value_or(QStringList());
    if (const std::optional<QJsonArray> items =
            json::optionalArray(object, QLatin1StringView("actionItems"))) {
        json::nested(QStringLiteral("actionItems"), [&] {
            insights.actionItems.reserve(items->size());
            for (qsizetype i = 0; i < items->size(); ++i) {
                // The scopes name the place of an error: for the third item i is 2, so the inner
                // scope is "[2]" within "actionItems".
                json::nested(QStringLiteral("[%1]").arg(i), [&] {
                    const QJsonValue item = items->at(i);
                    // toObject() gives an empty object for any other type, so without this check a
                    // stray number would be reported as a missing owner.
                    if (!item.isObject())
                        throw JsonDecodeError(QString(), QStringLiteral("expected an object"));
                    insights.actionItems.append(MeetingActionItem::fromJson(item.toObject()));
                });
            }
        });
    }
    return insights;
}

} // namespace murlane
