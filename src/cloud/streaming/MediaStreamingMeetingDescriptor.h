#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The meeting as the upload session knows it, built when a recording starts.
struct MediaStreamingMeetingDescriptor {
    QUuid meetingID{};
    QDateTime startedAt{};
    std::optional<QString> callApp{};
    std::optional<QString> callTitle{};

    QJsonObject toJson() const;
    static MediaStreamingMeetingDescriptor fromJson(const QJsonObject& object);
    bool operator==(const MediaStreamingMeetingDescriptor&) const = default;
};

} // namespace murlane
