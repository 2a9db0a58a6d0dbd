#pragma once

#include "cloud/MediaStreamingBackend.h"
#include "model/MeetingMediaKind.h"

#include <QString>
#include <QUuid>

namespace murlane {

// One open multipart upload of one media kind of one meeting.
struct MediaMultipartUpload {
    QUuid meetingID;
    MeetingMediaKind kind = MeetingMediaKind::screen;
    QString uploadID;
    QString objectKey;
    QString contentType;
    MediaStreamingBackend backend = MediaStreamingBackend::managed;
    QString storageScope;

    bool operator==(const MediaMultipartUpload&) const = default;
};

} // namespace murlane
