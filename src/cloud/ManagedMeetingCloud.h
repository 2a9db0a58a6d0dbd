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
    QCoro::Task<QList<MeetingRecord>> meetings(std::optional<QString> query);

private:
    bool hasSession() const;
    // Throws MurlaneError invalidConfiguration for the null UUID.
    QUrl meetingURL(const QUuid& id) const;

    std::optional<QUrl> m_baseURL;
    QString m_token;
    HttpClient* m_http;
};

} // namespace murlane
