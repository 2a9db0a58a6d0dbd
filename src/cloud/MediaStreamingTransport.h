/*
 * Declares the asynchronous steps that carry a meeting's media to storage, leaving each backend to
 * implement them. An upload is a chain of values: beginUpload returns the handle that uploadPart,
 * completeUpload and abortUpload take, and the parts gathered on the way go to completeUpload.
 * Arguments are passed by value because a coroutine may outlive the caller's variables while it is
 * suspended.
 */
#pragma once

#include "cloud/MediaMultipartUpload.h"
#include "cloud/MediaStreamingMediaResult.h"
#include "cloud/MediaStreamingMeetingDescriptor.h"
#include "cloud/MediaUploadedPart.h"
#include "cloud/RemoteMediaAccess.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>

namespace murlane {

// The one protocol between the code that moves recordings and a storage backend.
class MediaStreamingTransport {
public:
    // Virtual, so that deleting a backend through this interface runs its own destructor.
    virtual ~MediaStreamingTransport() = default;

    virtual QCoro::Task<> registerMeeting(MediaStreamingMeetingDescriptor descriptor) = 0;
    virtual QCoro::Task<MediaMultipartUpload> beginUpload(QUuid meetingID, MeetingMediaKind kind,
                                                          QString contentType) = 0;
    virtual QCoro::Task<MediaUploadedPart> uploadPart(QByteArray data, int partNumber,
                                                      MediaMultipartUpload upload) = 0;
    // Needs the values that uploadPart returned, so the caller keeps them until the end.
    virtual QCoro::Task<QString> completeUpload(MediaMultipartUpload upload, QList<MediaUploadedPart> parts) = 0;
    virtual QCoro::Task<> abortUpload(MediaMultipartUpload upload) = 0;
    virtual QCoro::Task<> discardMeeting(QUuid meetingID) = 0;
    virtual QCoro::Task<> deleteMedia(QUuid meetingID, MeetingMediaKind kind) = 0;
    virtual QCoro::Task<RemoteMediaAccess> mediaAccess(QUuid meetingID, MeetingMediaKind kind, double ttl) = 0;
    virtual QCoro::Task<> publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                          QList<MediaStreamingMediaResult> results) = 0;
};

} // namespace murlane
