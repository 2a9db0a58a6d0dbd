/*
 * Maps an action item to a JSON object and back with the same three keys on both sides, so a key
 * renamed in one method has to be renamed in the other too.
 */
#include "model/MeetingActionItem.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MeetingActionItem::toJson() const {
    QJsonObject object{{QLatin1StringView("owner"), owner}, {QLatin1StringView("task"), task}};
    json::insertOptional(object, QLatin1StringView("dueDate"), dueDate);
    return object;
}

MeetingActionItem MeetingActionItem::fromJson(const QJsonObject& object) {
    return MeetingActionItem{
        .id = QUuid::createUuid(),
        .owner = json::requireString(object, QLatin1StringView("owner")),
        .task = json::requireString(object, QLatin1StringView("task")),
        .dueDate = json::optionalString(object, QLatin1StringView("dueDate")),
    };
}

} // namespace murlane
