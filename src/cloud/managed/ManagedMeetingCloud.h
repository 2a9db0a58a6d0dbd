#pragma once

#include "cloud/MeetingCloud.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

class HttpClient;

// The meeting records of the Murlane Cloud account, with bearer requests.
class ManagedMeetingCloud : public MeetingCloud {
public:
    // An empty token fails every operation that needs one.
    ManagedMeetingCloud(std::optional<QUrl> baseURL, QString token, HttpClient& http);

    QCoro::Task<> persist(MeetingPayload payload, bool storesTranscript, bool hasScreenRecording,
                          bool hasAudioRecording, bool isComplete) override;
    QCoro::Task<QList<MeetingRecord>> list() override;
    QCoro::Task<std::optional<MeetingRecord>> detail(QUuid id) override;
    QCoro::Task<> remove(MeetingRecord record) override;
    QCoro::Task<> discard(QUuid id) override;
    std::shared_ptr<MediaStreamingTransport>
    streamingTransport(const TransportEnvironment& environment) const override;

    // Every page of the account's meetings, or of those matching a search.
    // A page whose next offset does not grow, an empty page that names a next
    // one, or more than maxMeetingListPages pages fail the whole list
    // (MurlaneError invalidResponse): the server would otherwise be followed
    // for as long as it answers.
    QCoro::Task<QList<MeetingRecord>> meetings(std::optional<QString> query);

    // A thousand pages hold tens of thousands of meetings at any page size a
    // server would choose.
    static constexpr int maxMeetingListPages = 1000;

private:
    bool hasSession() const;
    // Throws MurlaneError invalidConfiguration for the null UUID.
    QUrl meetingURL(const QUuid& id) const;

    std::optional<QUrl> m_baseURL;
    QString m_token;
    HttpClient* m_http;
};

} // namespace murlane
