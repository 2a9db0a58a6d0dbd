#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace murlane {

// A call seen on screen: the program it runs in, the window's cleaned title and,
// when the owner fills them from the calendar, its participants. Call detection
// itself never fills participants.
struct DetectedCall {
    QString appName;
    std::optional<QString> title;
    QStringList participants;

    bool operator==(const DetectedCall&) const = default;
};

} // namespace murlane
