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

    // Starts a multipart upload of the object at `key` with this content type
    // (CreateMultipartUpload, one attempt) and returns its upload id.
    QCoro::Task<QString> createUpload(QString key, QString contentType);

    // The ids of the multipart uploads open at exactly this key (every page of
    // the bucket's upload listing). One attempt per page. Throws MurlaneError
    // invalidResponse "R2 returned an unreadable list of open multipart
    // uploads." for a page that is not such a listing, a page that claims more
    // but adds no upload or does not move on, and past maximumUploadPages pages.
    QCoro::Task<QStringList> openUploadIDs(QString key);
    static constexpr int maximumUploadPages = 100;

    // The parts the bucket holds of an open upload, by ascending number, each
    // with its ETag and size, from every page of the listing; nothing when the
    // bucket no longer knows the upload (NoSuchUpload, or 404). Each page under
    // the control profile. A listing that is not sound throws MurlaneError
    // invalidResponse "R2 returned an unreadable list of uploaded parts.", and
    // never reads as fewer parts: a page that is not the ListPartsResult of
    // this upload (an <Error> or an HTML page in a 2xx reply included), a part
    // number outside 1...10,000, a part listed twice (on one page or two), a
    // size below 0 or above 5 GiB, an empty ETag, a page that claims more but
    // adds no part or whose next marker does not move past its last part, a
    // listing that claims more past part 10,000, or one that takes more pages
    // than 10,000 parts fill at the page size it states. A page that declares
    // a document type throws invalidResponse "R2 returned XML with a document
    // type declaration, which is not accepted."; one that breaks off after its
    // root, the XML parser's XmlParseError.
    QCoro::Task<std::optional<QList<MediaUploadedPart>>> listParts(MediaMultipartUpload upload);

    // Whether the object exists: HEAD under the control retry profile.
    QCoro::Task<bool> objectExists(QString key);
    // The object's size from the Content-Length of a HEAD under the control
    // retry profile; nothing when R2 answers 404. Any other failure throws, a
    // 2xx without a readable Content-Length MurlaneError invalidResponse.
    QCoro::Task<std::optional<qint64>> objectSize(QString key);
    // Up to `length` bytes of the object from `offset`, fewer only where the
    // object ends sooner: a GET with a Range under the control retry profile.
    // Only a 206 whose Content-Range is the range asked for (cut at the
    // object's end) is taken, or a 200 whose whole body is the object when
    // offset is 0 and the object is no longer than asked. Anything else throws:
    // another answer MurlaneError invalidResponse, a refusal R2ServiceError
    // (416 where the object ends before offset). length must be 1 to
    // maximumRangeLength and offset not negative (else invalidConfiguration).
    QCoro::Task<QByteArray> readObjectRange(QString key, qint64 offset, qint64 length);
    static constexpr qint64 maximumRangeLength = 16 * 1024 * 1024;
    // Cuts the stored object at `key` to its first `length` bytes, in place:
    // a multipart upload of the same key copies them from the object itself
    // (UploadPartCopy), so nothing is downloaded, and the object is replaced
    // only when its completion succeeds. On a failure the upload is aborted
    // (best effort: one left open is found by its key) and the failure passed on.
    QCoro::Task<void> cutObject(QString key, QString contentType, qint64 length);
    // The stored manifest; none when R2 answers 404, an error for every other failure.
    QCoro::Task<std::optional<OwnR2MeetingManifest>> fetchManifest(QString key);

    // One page of a parts listing: its parts as listed (checked one by one),
    // whether it claims more, the marker it names for the next page and the
    // page size it states.
    struct PartsPage {
        QList<MediaUploadedPart> parts;
        bool more = false;
        std::optional<int> next;
        std::optional<int> maxParts;
    };

    // Single attempts of the retried operations.
    QCoro::Task<MediaUploadedPart> sendPart(MediaMultipartUpload upload, int partNumber, QByteArray data);
    QCoro::Task<void> sendCompletion(MediaMultipartUpload upload, QByteArray xml);
    QCoro::Task<void> sendAbort(MediaMultipartUpload upload);
    // Part `number` of upload `uploadID` at `key` copied from bytes first...last of the object there.
    QCoro::Task<QString> copyPart(QString key, QString uploadID, int number, qint64 first, qint64 last);
    QCoro::Task<bool> headObject(QString key);
    QCoro::Task<std::optional<qint64>> headObjectSize(QString key);
    QCoro::Task<QByteArray> getObjectRange(QString key, qint64 offset, qint64 length);
    // One page of listParts after part number `after`.
    QCoro::Task<PartsPage> listPartsPage(MediaMultipartUpload upload, int after);

private:
    QCoro::Task<HttpResponse> send(R2SignedRequest request, QByteArray body, std::chrono::seconds timeout,
                                   qint64 maxReplyBytes = 4 * 1024 * 1024);
    // One HEAD of the key: its reply when 2xx, nothing on 404; throws for the rest.
    QCoro::Task<std::optional<HttpResponse>> headReply(QString key);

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
