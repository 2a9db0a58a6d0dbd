#pragma once

#include "model/MeetingActionItem.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace murlane {

// The meeting memory: what the language model made of the call.
struct MeetingInsights {
    // The title of a meeting that nobody named.
    static QString untitledCallTitle() { return QStringLiteral("Untitled call"); }

    QString title = untitledCallTitle();
    QString summary{};
    QString aiNotes{}; // Markdown
    QStringList participants{};
    QList<MeetingActionItem> actionItems{};
    QStringList decisions{};

    // Writes all six keys.
    QJsonObject toJson() const;
    // Lenient about presence, strict about types: a missing or null key takes
    // its default ("Untitled call" for the title, empty for the rest), while
    // a value of the wrong type, or an action item without owner or task,
    // throws JsonDecodeError. A present empty title stays empty.
    static MeetingInsights fromJson(const QJsonObject& object);

    bool operator==(const MeetingInsights& other) const = default;
};

} // namespace murlane
