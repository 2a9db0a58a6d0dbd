#pragma once

#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaStreamingMediaResult.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "upload/SalvagePlan.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// One row of the upload journal: a multipart upload that a session began and
// has not settled yet. A row with an empty upload id is the intent to begin
// one, written before the backend is asked, so that no upload can exist that
// no row names.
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
    // What a salvage that completed the upload knew of it: the media time at
    // its end, and the whole fragments it could not keep. Told with the
    // meeting once it is published, which may be a later run.
    std::optional<double> completedSeconds;
    std::optional<SalvagePlan::Loss> completedLoss;
    // Where a salvage is to cut the object it completes (a whole fragment
    // inside the storage's last part), and the media time there: written
    // before the completion, so that a crash between the two still ends
    // the object there.
    std::optional<qint64> cutAt;
    std::optional<double> cutAtSeconds;
    // The receipts of the parts the backend acknowledged, each with its size,
    // written as they arrive: after a crash they let the upload be completed
    // from what was stored instead of being thrown away.
    QList<MediaUploadedPart> uploadedParts;

    bool isCompleted() const { return completedObjectKey.has_value(); }
    // The begin was asked for (or about to be) but its upload id never arrived.
    bool isIntent() const { return uploadID.isEmpty(); }
    // The receipts numbered 1, 2, ... without a gap and of known size, in
    // order: the prefix of the recording that a completion can keep.
    QList<MediaUploadedPart> salvageableParts() const;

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
