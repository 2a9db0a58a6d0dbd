#pragma once

#include "cloud/MediaMultipartUpload.h"
#include "cloud/MediaStreamingMediaResult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// One row of the upload journal: a multipart upload that a session began and
// has not settled yet.
struct ActiveMediaUploadJournalEntry {
    MediaStreamingBackend backend = MediaStreamingBackend::managed;
    QString storageScope;
    QUuid meetingID;
    // Kept as text so that a row with an unknown kind still loads (and never matches).
    QString kind;
    QString uploadID;
    QString objectKey;
    QString contentType;
    QUuid launchID;
    QDateTime createdAt;
    std::optional<QDateTime> meetingStartedAt;
    std::optional<QString> callApp;
    std::optional<QString> callTitle;
    std::optional<QString> completedObjectKey;
    std::optional<qint64> completedByteCount;
    std::optional<qint64> completedPartCount;
    std::optional<QDateTime> completedAt;

    bool isCompleted() const { return completedObjectKey.has_value(); }

    // The upload the row describes; none when the kind is unknown.
    std::optional<MediaMultipartUpload> upload() const;
    // The finished stream of a completed row; none for an open row or an unknown kind.
    std::optional<MediaStreamingMediaResult> completedResult() const;

    // Backend, scope, meeting, kind and upload id all equal.
    bool matches(const MediaMultipartUpload& upload) const;
    bool matchesAny(const QList<MediaMultipartUpload>& uploads) const;

    QJsonObject toJson() const;
    // Throws JsonDecodeError for a missing required key or a value of the wrong type.
    static ActiveMediaUploadJournalEntry fromJson(const QJsonObject& object);

    bool operator==(const ActiveMediaUploadJournalEntry&) const = default;
};

} // namespace murlane
