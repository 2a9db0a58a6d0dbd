/*
 * Reads, writes and deletes meeting records over HTTP, with one request per call except for the
 * list, which walks through pages. Operations ask hasSession first, because without a base URL
 * there is no address to build, and then send a bearer request. Replies are validated before they
 * are parsed; detail, remove and discard look for a 404 first and accept it as an answer.
 * Recordings go another way, through the transport that streamingTransport hands out. Running
 * tasks use this object and its HTTP client, so both must outlive them.
 */
#include "cloud/managed/ManagedMeetingCloud.h"

#include "cloud/library/MeetingFileCoder.h"
#include "cloud/managed/CloudMeeting.h"
#include "cloud/managed/ManagedCloudEndpoints.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "core/BearerRequest.h"
#include "core/HttpClient.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <chrono>

using namespace std::chrono_literals;

namespace murlane {

namespace {

// The isHttp test keeps a reply without HTTP from counting as a missing meeting; such a reply goes
// on to the general check.
bool isNotFound(const HttpResponse& response) {
    return response.isHttp && response.statusCode == 404;
}

} // namespace

// Keeps only the address of http, so the client stays owned by the caller and must outlive this
// object.
ManagedMeetingCloud::ManagedMeetingCloud(std::optional<QUrl> baseURL, QString token, HttpClient& http)
    : m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_http(&http) {}

// Must hold before m_baseURL is dereferenced in meetingURL and meetings. It looks only at stored
// values: a token the service has stopped accepting still counts as a session, and the request
// itself then fails.
bool ManagedMeetingCloud::hasSession() const {
    return m_baseURL && !m_token.isEmpty();
}

std::shared_ptr<MediaStreamingTransport>
ManagedMeetingCloud::streamingTransport(const TransportEnvironment& environment) const {
    if (!hasSession())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
    // The transport receives its own copies of the URL and token, so it does not depend on this
    // object afterwards.
    return std::make_shared<ManagedMediaStreamingTransport>(*m_baseURL, m_token, environment);
}

// Callers must have checked hasSession, since dereferencing an absent base URL is undefined.
QUrl ManagedMeetingCloud::meetingURL(const QUuid& id) const {
    const std::optional<QUrl> url = ManagedCloudEndpoints::meeting(*m_baseURL, id);
    if (!url)
        throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
    return *url;
}

QCoro::Task<> ManagedMeetingCloud::persist(MeetingPayload payload, bool storesTranscript,
                                           bool hasScreenRecording, bool hasAudioRecording, bool isComplete) {
    // The cloud learns which recordings it holds from the uploads themselves.
    Q_UNUSED(hasScreenRecording);
    Q_UNUSED(hasAudioRecording);
    Q_UNUSED(isComplete);
    if (!hasSession())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Sign in with Google before storing transcripts in the cloud."));
    const QUrl url = meetingURL(payload.id);
    // payload is this coroutine's own copy, so the caller keeps its transcript. The rest of the
    // record is still sent.
    if (!storesTranscript)
        payload.transcript.clear();
    HttpRequest request = bearerRequest("PUT", url, m_token, 45s);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = MeetingFileCoder::encode(payload);
    const HttpResponse response = co_await m_http->send(std::move(request));
    validateHTTPResponse(response, response.body);
}

QCoro::Task<QList<MeetingRecord>> ManagedMeetingCloud::list() {
    co_return co_await meetings(std::nullopt);
}

QCoro::Task<QList<MeetingRecord>> ManagedMeetingCloud::meetings(std::optional<QString> query) {
    if (!hasSession())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Sign in again to refresh cloud meetings."));
    // Pages gather here and are returned only after the last one, so an error on a later page
    // drops the earlier ones too.
    QList<MeetingRecord> result;
    // The offsets come from the server. If the replies name 50, then 100, then nothing, the loop
    // asks for 0, 50 and 100 and returns the three pages in that order.
    qint64 offset = 0;
    for (int pages = 1;; ++pages) {
        const QUrl url = ManagedCloudEndpoints::meetingsPage(*m_baseURL, offset, query);
        if (!url.isValid())
            throw MurlaneError::invalidConfiguration(QStringLiteral("The cloud meeting URL is invalid."));
        const HttpResponse response = co_await m_http->send(bearerRequest("GET", url, m_token, 30s));
        validateHTTPResponse(response, response.body);
        const CloudMeetingsEnvelope page =
            CloudMeetingsEnvelope::fromJson(json::objectFromBytes(response.body));
        for (const CloudMeeting& meeting : page.meetings)
            result.append(meeting.meetingRecord(StorageMode::managed));
        // This test comes before the checks below, so an empty page that names no next one is a
        // normal end, and an account without meetings gives an empty list.
        if (!page.nextOffset)
            co_return result;
        // A server that hands out the same page again would keep the library
        // loading forever.
        if (*page.nextOffset <= offset)
            throw MurlaneError::invalidResponse(
                QStringLiteral("Murlane Cloud returned a meeting list page that does not move forward."));
        // A page that lists nothing yet names another is a server walking on
        // without end, as is a list that never stops naming pages.
        if (page.meetings.isEmpty())
            throw MurlaneError::invalidResponse(
                QStringLiteral("Murlane Cloud returned an empty meeting list page that names a next page."));
        // pages counts the page just read. Page 1000 is accepted when it is the last and refused
        // when it names another.
        if (pages >= maxMeetingListPages)
            throw MurlaneError::invalidResponse(
                QStringLiteral("Murlane Cloud kept listing meetings past %1 pages; the list was not read.")
                    .arg(maxMeetingListPages));
        offset = *page.nextOffset;
    }
}

QCoro::Task<std::optional<MeetingRecord>> ManagedMeetingCloud::detail(QUuid id) {
    // Here a missing session gives none instead of an error, so callers cannot tell it from a
    // meeting the cloud does not hold.
    if (!hasSession())
        co_return std::nullopt;
    const QUrl url = meetingURL(id);
    const HttpResponse response = co_await m_http->send(bearerRequest("GET", url, m_token, 30s));
    // The 404 test must come before validation, which treats the reply as a plain request result
    // and not as an answer about the meeting.
    if (isNotFound(response))
        co_return std::nullopt;
    validateHTTPResponse(response, response.body);
    const CloudMeetingDetailEnvelope envelope =
        CloudMeetingDetailEnvelope::fromJson(json::objectFromBytes(response.body));
    // Merging another meeting's copy into this one would show (and later
    // save) the wrong meeting under this id.
    if (envelope.meeting.id != id)
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud returned a different meeting than the one requested."));
    co_return envelope.meeting.meetingRecord(StorageMode::managed);
}

QCoro::Task<> ManagedMeetingCloud::remove(MeetingRecord record) {
    if (!hasSession())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
    // Only the id of the record matters here; the null UUID throws before a request is made.
    const QUrl url = meetingURL(record.id);
    const HttpResponse response = co_await m_http->send(bearerRequest("DELETE", url, m_token, 45s));
    // A cloud copy that is already gone is what the delete wants.
    if (!isNotFound(response))
        validateHTTPResponse(response, response.body);
}

QCoro::Task<> ManagedMeetingCloud::discard(QUuid id) {
    if (!hasSession())
        throw MurlaneError::invalidConfiguration(QStringLiteral(
            "Your Murlane Cloud session expired before the empty recording could be cleaned up."));
    const QUrl url = meetingURL(id);
    // Sends the same DELETE as remove, but with 30 seconds instead of 45, and it needs only an id
    // because no record may exist yet.
    const HttpResponse response = co_await m_http->send(bearerRequest("DELETE", url, m_token, 30s));
    // The cloud never got the record, or it is gone already: nothing to discard there.
    if (!isNotFound(response))
        validateHTTPResponse(response, response.body);
}

} // namespace murlane
