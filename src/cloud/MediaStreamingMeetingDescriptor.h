#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The meeting as the upload session knows it.
struct MediaStreamingMeetingDescriptor {
    QUuid meetingID;
    QDateTime startedAt;
    std::optional<QString> callApp;
    std::optional<QString> callTitle;

    bool operator==(const MediaStreamingMeetingDescriptor&) const = default;
};

} // namespace murlane
