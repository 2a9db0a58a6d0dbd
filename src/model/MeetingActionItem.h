#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// One next step of the meeting memory. `id` only tells rows of a list apart:
// it is never written, and every read makes a fresh one, so two reads of the
// same JSON give items that compare unequal.
struct MeetingActionItem {
    QUuid id = QUuid::createUuid();
    QString owner{};
    QString task{};
    std::optional<QString> dueDate{}; // free text, as the meeting memory named it

    QJsonObject toJson() const;
    // Requires "owner" and "task"; "dueDate" may be missing or null.
    static MeetingActionItem fromJson(const QJsonObject& object);

    bool operator==(const MeetingActionItem& other) const = default;
};

} // namespace murlane
