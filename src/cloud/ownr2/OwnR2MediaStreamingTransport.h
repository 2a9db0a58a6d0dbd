#pragma once

#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/r2/R2SignedRequest.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/HttpResponse.h"

#include <QFuture>

#include <optional>

namespace murlane {

// The storage backend for the user's own Cloudflare R2 bucket: S3 multipart
// uploads signed by R2RequestSigner, existence checks, deletes, presigned
// playback links and the meeting manifest. Holds only its signer and environment.
class OwnR2MediaStreamingTransport : public MediaStreamingTransport {
public:
    OwnR2MediaStreamingTransport(R2RequestSigner signer, TransportEnvironment environment);

    const R2RequestSigner& signer() const { return m_signer; }

    QCoro::Task<void> registerMeeting(MediaStreamingMeetingDescriptor descriptor) override;
    MediaMultipartUpload plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                       QString contentType) const override;
    QCoro::Task<MediaMultipartUpload> beginUpload(QUuid meetingID, MeetingMediaKind kind,
                                                  QString contentType) override;
    QCoro::Task<MediaUploadedPart> uploadPart(QByteArray data, int partNumber,
                                              MediaMultipartUpload upload) override;
    // Starts hashing the part off the GUI thread; the next uploadPart of the
    // very same bytes signs with that hash instead of waiting for its own.
    void preparePart(const QByteArray& data) override;
    QCoro::Task<QString> completeUpload(MediaMultipartUpload upload, QList<MediaUploadedPart> parts) override;
    QCoro::Task<void> abortUpload(MediaMultipartUpload upload) override;
    QCoro::Task<void> discardMeeting(QUuid meetingID) override;
    QCoro::Task<void> deleteMedia(QUuid meetingID, MeetingMediaKind kind) override;
    QCoro::Task<RemoteMediaAccess> mediaAccess(QUuid meetingID, MeetingMediaKind kind, double ttl) override;
    QCoro::Task<void> publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                      QList<MediaStreamingMediaResult> results) override;

    // "meetings/" + lower-case id + "/recording.mp4" (screen) or "/audio.m4a" (audio).
    static QString objectKey(const QUuid& meetingID, MeetingMediaKind kind);
    // The CompleteMultipartUpload document: parts by ascending number, entity tags escaped.
    static QByteArray completionXML(const QList<MediaUploadedPart>& parts);
    // The reply check of every own-R2 request (R2ServiceError::validate).
    static void validate(const HttpResponse& response);
    // "r2://" + account id + "/" + bucket.
    QString storageScope() const;

    // The ids of the multipart uploads open at exactly this key (every page of
    // the bucket's upload listing). One attempt per page.
    QCoro::Task<QStringList> openUploadIDs(QString key);

    // The parts the bucket holds of an open upload, by ascending number, each
    // with its ETag and size, from every page of the listing; nothing when the
    // bucket no longer knows the upload. Each page under the control profile.
    QCoro::Task<std::optional<QList<MediaUploadedPart>>> listParts(MediaMultipartUpload upload);

    // Whether the object exists: HEAD under the control retry profile.
    QCoro::Task<bool> objectExists(QString key);
    QCoro::Task<bool> headObject(QString key);
    // The object's size from a HEAD; nothing when R2 answers 404.
    QCoro::Task<std::optional<qint64>> objectSize(QString key);
    // `length` bytes of the object from `offset`.
    QCoro::Task<QByteArray> readObjectRange(QString key, qint64 offset, qint64 length);
    // The stored manifest; none when R2 answers 404, an error for every other failure.
    QCoro::Task<std::optional<OwnR2MeetingManifest>> fetchManifest(QString key);

    // Single attempts of the retried operations.
    QCoro::Task<MediaUploadedPart> sendPart(MediaMultipartUpload upload, int partNumber, QByteArray data);
    QCoro::Task<void> sendCompletion(MediaMultipartUpload upload, QByteArray xml);
    QCoro::Task<void> sendAbort(MediaMultipartUpload upload);
    // One page of listParts after part number `after`.
    QCoro::Task<QList<MediaUploadedPart>> listPartsPage(MediaMultipartUpload upload, int after, bool* more,
                                                        int* next);

private:
    QCoro::Task<HttpResponse> send(R2SignedRequest request, QByteArray body, std::chrono::seconds timeout);

    // The payload hash of one part named ahead. Holding the bytes keeps them
    // from being changed or freed, so their address identifies them.
    struct PreparedHash {
        QByteArray data;
        QFuture<QString> hash;
    };
    // The prepared hash of exactly these bytes, if any; it is used once.
    std::optional<QFuture<QString>> takePreparedHash(const QByteArray& data);

    R2RequestSigner m_signer;
    TransportEnvironment m_environment;
    std::optional<PreparedHash> m_prepared;
};

} // namespace murlane
