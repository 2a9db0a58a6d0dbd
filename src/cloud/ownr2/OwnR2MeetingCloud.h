#pragma once

#include "cloud/MeetingCloud.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "cloud/r2/R2RequestSigner.h"

#include <QString>

#include <optional>

namespace murlane {

class HttpClient;
struct HttpResponse;
struct R2SignedRequest;

// The meeting manifests in the user's own bucket, one "meeting.json" beside
// the recordings in each meeting's folder. The transcript never goes there.
class OwnR2MeetingCloud : public MeetingCloud {
public:
    // No signer: every operation fails. clock: the manifest's update time;
    // empty: the system clock.
    OwnR2MeetingCloud(std::optional<R2RequestSigner> signer, HttpClient& http, WallClock clock = {});

    // Merges the media the stored manifest lists with what the meeting holds now.
    QCoro::Task<> persist(MeetingPayload payload, bool storesTranscript, bool hasScreenRecording,
                          bool hasAudioRecording, bool isComplete) override;
    // Every manifest of the bucket; one that is missing, unreadable or filed
    // under another meeting's folder leaves its meeting out.
    QCoro::Task<QList<MeetingRecord>> list() override;
    // The bucket's manifests add nothing to this computer's record: none.
    QCoro::Task<std::optional<MeetingRecord>> detail(QUuid id) override;
    // The meeting's objects, one by one. A meeting whose recordings never
    // reached the bucket is deleted here even when the bucket cannot be reached.
    QCoro::Task<> remove(MeetingRecord record) override;
    // The uploads clean up their own objects: nothing to do.
    QCoro::Task<> discard(QUuid id) override;
    std::shared_ptr<MediaStreamingTransport>
    streamingTransport(const TransportEnvironment& environment) const override;

    // The stored manifest of one meeting; throws when it is missing, unreadable
    // or names another meeting.
    QCoro::Task<OwnR2MeetingManifest> manifest(QUuid meetingID);

private:
    const R2RequestSigner& signer(const QString& missingText) const;
    QCoro::Task<HttpResponse> send(R2SignedRequest request, QByteArray body = {});

    std::optional<R2RequestSigner> m_signer;
    HttpClient* m_http;
    WallClock m_clock;
};

} // namespace murlane
