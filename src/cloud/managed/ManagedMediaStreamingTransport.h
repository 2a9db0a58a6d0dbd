#pragma once

#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/HttpResponse.h"

#include <QUrl>

#include <chrono>
#include <optional>

namespace murlane {

// The storage backend for Murlane Cloud: the service's REST API under
// "v1/meetings/<id>" with the user's bearer session token. Holds only its
// base URL, token and environment.
class ManagedMediaStreamingTransport : public MediaStreamingTransport {
public:
    ManagedMediaStreamingTransport(QUrl baseURL, QString token, TransportEnvironment environment);

    const QUrl& baseURL() const { return m_baseURL; }
    const QString& token() const { return m_token; }

    QCoro::Task<void> registerMeeting(MediaStreamingMeetingDescriptor descriptor) override;
    MediaMultipartUpload plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                       QString contentType) const override;
    QCoro::Task<MediaMultipartUpload> beginUpload(QUuid meetingID, MeetingMediaKind kind,
                                                  QString contentType) override;
    QCoro::Task<MediaUploadedPart> uploadPart(QByteArray data, int partNumber,
                                              MediaMultipartUpload upload) override;
    QCoro::Task<QString> completeUpload(MediaMultipartUpload upload, QList<MediaUploadedPart> parts) override;
    QCoro::Task<void> abortUpload(MediaMultipartUpload upload) override;
    QCoro::Task<void> discardMeeting(QUuid meetingID) override;
    QCoro::Task<void> deleteMedia(QUuid meetingID, MeetingMediaKind kind) override;
    QCoro::Task<RemoteMediaAccess> mediaAccess(QUuid meetingID, MeetingMediaKind kind, double ttl) override;
    QCoro::Task<void> publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                      QList<MediaStreamingMediaResult> results) override;

    // The URL of one multipart upload, the upload ID as one path segment ("/" as %2F),
    // followed by "/" + suffix when given.
    QUrl multipartURL(const MediaMultipartUpload& upload, const std::optional<QString>& suffix) const;
    // The reply check: no HTTP reply is invalidResponse, 2xx passes, anything
    // else is requestFailed with the JSON "error" text, else the body as
    // UTF-8, else "Murlane Cloud rejected the upload.".
    static void validate(const HttpResponse& response);

private:
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray contentType, QByteArray body,
                                   std::chrono::seconds timeout);
    QCoro::Task<MediaUploadedPart> sendPart(MediaMultipartUpload upload, int partNumber, QByteArray data);
    QCoro::Task<QString> sendCompletion(MediaMultipartUpload upload, QByteArray body);
    QCoro::Task<void> sendDelete(QUrl url, std::chrono::seconds timeout);

    QUrl m_baseURL;
    QString m_token;
    TransportEnvironment m_environment;
};

} // namespace murlane
