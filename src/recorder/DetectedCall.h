#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace murlane {

// A call the program knows about before it is recorded: found on screen by
// the call detection, built from the cloud calendar's current event, or read
// back from a stored meeting for a retry. It names the recording's
// application, title and participants.
struct DetectedCall {
    QString appName;
    std::optional<QString> title;
    QStringList participants;

    bool operator==(const DetectedCall&) const = default;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::DetectedCall)
