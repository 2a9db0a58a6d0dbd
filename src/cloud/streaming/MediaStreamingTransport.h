#pragma once

#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaStreamingMediaResult.h"
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "cloud/streaming/RemoteMediaAccess.h"
#include "cloud/streaming/RetryTiming.h"
#include "core/HttpClient.h"
#include "model/MeetingMediaKind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>

namespace murlane {

// What every storage backend is given besides its own configuration: the
// HTTP client to send through (it must outlive the operations), the clock,
// sleeper and jitter of the retry waits, and the cancellation that ends every
// request and wait.
struct TransportEnvironment {
    HttpClient* http = nullptr;
    RetryTiming timing{};
    CancellationToken cancellation{};
};

// The one protocol between the parts that move recordings (upload session,
// recovery, save pipeline, playback links) and a storage backend. A backend
// holds only its configuration, so calls may overlap. Failures are thrown:
// MurlaneError, R2ServiceError, TransportError (cancellation included),
// XmlParseError and JsonDecodeError, each passed on unchanged.
class MediaStreamingTransport {
public:
    virtual ~MediaStreamingTransport() = default;

    // Announces a meeting before any of its uploads begins.
    virtual QCoro::Task<void> registerMeeting(MediaStreamingMeetingDescriptor descriptor) = 0;
    // The handle that beginUpload will return, with an empty uploadID: what a
    // journal row names before the backend is asked to begin. Nothing is sent.
    virtual MediaMultipartUpload plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                               QString contentType) const = 0;
    // Starts one multipart upload for one kind; the handle's uploadID is never empty.
    virtual QCoro::Task<MediaMultipartUpload> beginUpload(QUuid meetingID, MeetingMediaKind kind,
                                                          QString contentType) = 0;
    // Uploads part partNumber (1, 2, ...); retried with the part profile. Every
    // part but the last of one upload must have the same size.
    virtual QCoro::Task<MediaUploadedPart> uploadPart(QByteArray data, int partNumber,
                                                      MediaMultipartUpload upload) = 0;
    // Names the part that goes next while another is still out, so a backend
    // can do its own work on it (hashing) in the meantime. Nothing is sent.
    virtual void preparePart(const QByteArray& data) { Q_UNUSED(data); }
    // Completes the upload from its receipts; returns the stored object's key.
    virtual QCoro::Task<QString> completeUpload(MediaMultipartUpload upload,
                                                QList<MediaUploadedPart> parts) = 0;
    // Aborts an open upload; one that the backend no longer knows counts as aborted.
    virtual QCoro::Task<void> abortUpload(MediaMultipartUpload upload) = 0;
    // Removes the meeting from the backend.
    virtual QCoro::Task<void> discardMeeting(QUuid meetingID) = 0;
    // Deletes the stored recording of one kind. One attempt.
    virtual QCoro::Task<void> deleteMedia(QUuid meetingID, MeetingMediaKind kind) = 0;
    // A link to the stored recording that works for about ttl seconds. No retry.
    virtual QCoro::Task<RemoteMediaAccess> mediaAccess(QUuid meetingID, MeetingMediaKind kind,
                                                       double ttl) = 0;
    // Records the finished media of a meeting.
    virtual QCoro::Task<void> publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                              QList<MediaStreamingMediaResult> results) = 0;
};

} // namespace murlane
