/*
 * Reads, writes, lists and deletes meeting manifests in the user's R2 bucket through signed S3
 * requests. The bucket operations take the signer first, build their keys with R2ObjectKeys, and
 * pass the reply to validateR2Reply before they use its body. persist reads the stored manifest
 * through manifest() and writes back one that keeps its usable media entries, while list walks the
 * bucket listing page by page and then fetches each manifest it found. The signer, the client
 * pointer and the clock are set in the constructor and only read afterwards; the HTTP client is
 * not owned and must outlive this object.
 */
#include "cloud/ownr2/OwnR2MeetingCloud.h"

#include "cloud/CloudLogging.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/library/MeetingLibrary.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "cloud/r2/R2ListObjectsParser.h"
#include "cloud/r2/R2ReplyCheck.h"
#include "cloud/r2/R2SignedRequest.h"
#include "core/HttpClient.h"
#include "core/UserReadableError.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace murlane {

namespace {

const QString incompleteSettingsText =
    QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields.");

QDateTime signingTime() {
    // R2 refuses a signature whose time is far from its own, so requests are
    // signed with the system clock even where stored times come from the
    // injected one.
    return QDateTime::currentDateTimeUtc();
}

// The null UUID would name the folder of no meeting, or every meeting's
// folder as a prefix: no outside value may choose the keys.
void requireMeetingID(const QUuid& id) {
    if (id.isNull())
        throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
}

} // namespace

OwnR2MeetingCloud::OwnR2MeetingCloud(std::optional<R2RequestSigner> signer, HttpClient& http, WallClock clock)
    : m_signer(std::move(signer))
    , m_http(&http)
    , m_clock(clock ? std::move(clock) : systemClock()) {}

// The reference points into m_signer, and the coroutines below keep it across their co_await
// points. This object must therefore stay alive until every task it started has finished.
const R2RequestSigner& OwnR2MeetingCloud::signer(const QString& missingText) const {
    if (!m_signer)
        throw MurlaneError::invalidConfiguration(missingText);
    return *m_signer;
}

std::shared_ptr<MediaStreamingTransport>
OwnR2MeetingCloud::streamingTransport(const TransportEnvironment& environment) const {
    // The transport's constructor takes the signer by value, so it works on its own copy and does
    // not refer back to this object's m_signer.
    return std::make_shared<OwnR2MediaStreamingTransport>(
        signer(QStringLiteral("The R2 recording context is unavailable.")), environment);
}

// The signature is made before this call, so for a request with a body the caller must pass
// exactly the bytes whose hash it gave to the signer. GET and DELETE calls rely on the empty
// default.
QCoro::Task<HttpResponse> OwnR2MeetingCloud::send(R2SignedRequest request, QByteArray body) {
    co_return co_await m_http->send(httpRequest(request, std::move(body)));
}

QCoro::Task<> OwnR2MeetingCloud::persist(MeetingPayload payload, bool storesTranscript,
                                         bool hasScreenRecording, bool hasAudioRecording, bool isComplete) {
    // The transcript stays on this computer whatever the meeting's choice.
    Q_UNUSED(storesTranscript);
    // Cleared before the payload is copied into the manifest, so the encoded document cannot
    // contain the text; storesTranscript is written as false further down to match.
    payload.transcript.clear();
    const R2RequestSigner& signer = this->signer(QStringLiteral("The R2 recording context is unavailable."));
    requireMeetingID(payload.id);

    std::optional<OwnR2MeetingManifest> stored;
    // The signer and the id were checked before this block, so a missing signer or a null id fails
    // the whole call instead of being taken for an absent manifest.
    try {
        stored = co_await manifest(payload.id);
    } catch (...) {
        // Missing, unreachable or unreadable: the manifest is written from scratch.
        qCWarning(lcCloud).noquote() << "The stored manifest was not read; writing it anew:"
                                     << userReadableText(std::current_exception());
    }

    // Stored entries are kept because they may carry the byte and part counts of the upload, which
    // this method does not know. An entry whose recording the meeting no longer has is dropped:
    // with screen and audio stored and hasScreenRecording false, only audio remains.
    QList<OwnR2MediaObject> media;
    if (stored) {
        for (const OwnR2MediaObject& entry : std::as_const(stored->media)) {
            if ((entry.kind == QLatin1StringView("screen") && hasScreenRecording) ||
                (entry.kind == QLatin1StringView("audio") && hasAudioRecording))
                media.append(entry);
        }
    }
    const auto holds = [&](QLatin1StringView kind) {
        return std::any_of(media.cbegin(), media.cend(),
                           [&](const OwnR2MediaObject& entry) { return entry.kind == kind; });
    };
    // A recording without a stored entry still gets one, under its standard key and content type,
    // with both counts left empty.
    if (hasScreenRecording && !holds(QLatin1StringView("screen")))
        media.append(OwnR2MediaObject{QStringLiteral("screen"),
                                      R2ObjectKeys::media(payload.id, MeetingMediaKind::screen),
                                      QStringLiteral("video/mp4"), std::nullopt, std::nullopt});
    if (hasAudioRecording && !holds(QLatin1StringView("audio")))
        media.append(OwnR2MediaObject{QStringLiteral("audio"),
                                      R2ObjectKeys::media(payload.id, MeetingMediaKind::audio),
                                      QStringLiteral("audio/mp4"), std::nullopt, std::nullopt});

    OwnR2MeetingManifest manifest;
    manifest.schemaVersion = 2;
    manifest.payload = payload;
    manifest.hasScreenRecording = hasScreenRecording;
    manifest.hasAudioRecording = hasAudioRecording;
    manifest.storesTranscript = false;
    manifest.isComplete = isComplete;
    manifest.updatedAt = m_clock();
    manifest.media = media;
    // Encoded once and kept, because the hash that is signed and the body that is sent must come
    // from the same bytes.
    const QByteArray document = MeetingFileCoder::encode(manifest.toJson());

    R2SignedRequest request =
        signer.putRequest(R2ObjectKeys::manifest(payload.id), QStringLiteral("application/json"),
                          sha256Hex(document), signingTime());
    request.timeout = 60s;
    const HttpResponse response = co_await send(std::move(request), document);
    validateR2Reply(response);
}

QCoro::Task<QList<MeetingRecord>> OwnR2MeetingCloud::list() {
    const R2RequestSigner& signer = this->signer(incompleteSettingsText);
    QStringList manifestKeys;
    // Guards against an endless loop: if pages hand back the tokens A, B and then A again, the
    // third page throws.
    QSet<QString> seenTokens;
    std::optional<QString> token;
    for (;;) {
        const HttpResponse response =
            co_await send(signer.listObjectsRequest(R2ObjectKeys::meetingsPrefix(), token, signingTime()));
        validateR2Reply(response);
        R2ListObjectsParser page;
        page.parse(response.body);
        for (const QString& key : std::as_const(page.keys)) {
            // The prefix also covers the recordings in the meeting folders, so only keys ending in
            // the manifest's name are collected.
            if (key.endsWith(QLatin1StringView("/meeting.json")))
                manifestKeys.append(key);
        }
        // Checked before the token, since the last page needs none. A page that claims more
        // without naming a token throws, so a partial listing is never returned as the full
        // library.
        if (!page.isTruncated)
            break;
        if (!page.nextContinuationToken)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 truncated the meeting list without a continuation token."));
        if (seenTokens.contains(*page.nextContinuationToken))
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 repeated a continuation token while listing meetings."));
        seenTokens.insert(*page.nextContinuationToken);
        token = page.nextContinuationToken;
    }

    QList<MeetingRecord> records;
    for (const QString& key : std::as_const(manifestKeys)) {
        // Each manifest has its own try block, so one failure costs one meeting. A failure in the
        // page loop above ends the whole call instead.
        try {
            const HttpResponse response = co_await send(signer.request("GET", key, signingTime()));
            validateR2Reply(response);
            const MeetingRecord record = OwnR2MeetingManifest::fromDocument(response.body).meetingRecord();
            requireMeetingID(record.id);
            // A manifest filed under another meeting's folder would list that
            // folder as this meeting, and deleting it would remove the other
            // meeting's objects.
            if (key != R2ObjectKeys::manifest(record.id))
                throw MurlaneError::invalidResponse(
                    QStringLiteral("The manifest \"%1\" names another meeting.").arg(key));
            records.append(record);
        } catch (...) {
            // A manifest that is missing or unreadable leaves its meeting out.
            qCWarning(lcCloud).noquote() << "A meeting manifest was left out of the library:"
                                         << userReadableText(std::current_exception());
        }
    }
    MeetingLibrary::sortIntoLibraryOrder(records);
    co_return records;
}

QCoro::Task<OwnR2MeetingManifest> OwnR2MeetingCloud::manifest(QUuid meetingID) {
    const R2RequestSigner& signer = this->signer(incompleteSettingsText);
    requireMeetingID(meetingID);
    const QString key = R2ObjectKeys::manifest(meetingID);
    const HttpResponse response = co_await send(signer.request("GET", key, signingTime()));
    validateR2Reply(response);
    OwnR2MeetingManifest manifest = OwnR2MeetingManifest::fromDocument(response.body);
    // The id inside the document is compared with the one asked for, so persist cannot carry
    // another meeting's media entries into this manifest.
    if (manifest.payload.id != meetingID)
        throw MurlaneError::invalidResponse(
            QStringLiteral("The manifest \"%1\" names another meeting.").arg(key));
    co_return manifest;
}

QCoro::Task<std::optional<MeetingRecord>> OwnR2MeetingCloud::detail(QUuid id) {
    Q_UNUSED(id);
    co_return std::nullopt;
}

QCoro::Task<> OwnR2MeetingCloud::remove(MeetingRecord record) {
    const bool holdsRecordings = record.hasScreenRecording || record.hasAudioRecording;
    std::exception_ptr failure;
    try {
        const R2RequestSigner& signer = this->signer(incompleteSettingsText);
        requireMeetingID(record.id);
        // The manifest comes last. If deleting the screen recording fails, the loop stops there,
        // the manifest stays, and list can still show the meeting for another try. S3 reports
        // success when a deleted key does not exist, so a meeting with only audio passes the
        // screen key without an error.
        const QStringList keys{R2ObjectKeys::media(record.id, MeetingMediaKind::screen),
                               R2ObjectKeys::media(record.id, MeetingMediaKind::audio),
                               R2ObjectKeys::transcript(record.id), R2ObjectKeys::manifest(record.id)};
        for (const QString& key : keys) {
            const HttpResponse response = co_await send(signer.request("DELETE", key, signingTime()));
            validateR2Reply(response);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A missing signer or a null id ends up in failure too, so for a meeting without recordings
    // those are also dropped silently.
    if (failure && holdsRecordings)
        std::rethrow_exception(failure);
}

QCoro::Task<> OwnR2MeetingCloud::discard(QUuid id) {
    Q_UNUSED(id);
    co_return;
}

} // namespace murlane
