#pragma once

#include "cloud/streaming/MediaStreamingBackend.h"
#include "model/MeetingMediaKind.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace murlane {

// The handle of one multipart upload of one media kind of one meeting. The
// upload journal stores its fields so that a later launch can finish or abort it.
struct MediaMultipartUpload {
    QUuid meetingID{};
    MeetingMediaKind kind = MeetingMediaKind::screen;
    QString uploadID{};  // never empty
    QString objectKey{}; // own R2: fixed at begin; managed: empty
    QString contentType{};
    MediaStreamingBackend backend = MediaStreamingBackend::ownR2;
    // Managed: the service base URL without leading or trailing "/";
    // own R2: "r2://" + account id + "/" + bucket.
    QString storageScope{};

    QJsonObject toJson() const;
    static MediaMultipartUpload fromJson(const QJsonObject& object);
    bool operator==(const MediaMultipartUpload&) const = default;
};

} // namespace murlane
