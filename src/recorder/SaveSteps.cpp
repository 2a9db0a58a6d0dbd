/*
 * Turns the data a save already holds into what its next stage needs: a record, a pair of links, a
 * merged list of names, a sorted view of the webhook's media, a text of warnings. The functions
 * keep no state between calls, so they have no order among themselves. Apart from the record
 * passed to markDeliveringWebhook, they leave their arguments' fields as they were. Failures come
 * as exceptions, from the link requests and from an unusable webhook address.
 */
#include "recorder/SaveSteps.h"

#include "model/MurlaneError.h"
#include "services/WebhookSettings.h"
#include "upload/MediaStreamingSession.h"

namespace murlane {

MeetingRecord SaveSteps::makeMeetingRecord(const PendingMeeting& pending,
                                           const std::optional<DetectedCall>& call, const QUuid& id,
                                           const QDateTime& now) {
    // A missing end falls back to the start, not to the present: a meeting started at 10:00 with
    // no end gets 10:00 for both. With neither date, both are `now`.
    const QDateTime startedAt = pending.startedAt.value_or(now);
    const QDateTime endedAt = pending.endedAt.value_or(startedAt);
    // The id goes into a copy, so the caller's pending meeting keeps its own.
    PendingMeeting copy = pending;
    copy.id = id;
    return copy.inProgressRecord(call, startedAt, endedAt, pending.duration, endedAt);
}

QCoro::Task<std::pair<RemoteMediaAccess, RemoteMediaAccess>>
SaveSteps::mediaLinkPair(std::shared_ptr<MediaStreamingSession> session) {
    // Both requests go out at once; the session serves them in turn.
    QCoro::Task<RemoteMediaAccess> screen =
        session->mediaAccess(MeetingMediaKind::screen, linkLifetimeSeconds);
    QCoro::Task<RemoteMediaAccess> audio = session->mediaAccess(MeetingMediaKind::audio, linkLifetimeSeconds);
    std::exception_ptr screenFailure;
    RemoteMediaAccess screenLink;
    try {
        screenLink = co_await std::move(screen);
    } catch (...) {
        // Held rather than thrown: leaving here would abandon the audio request halfway.
        screenFailure = std::current_exception();
    }
    // The audio request always runs to its end before the step goes on.
    std::exception_ptr audioFailure;
    RemoteMediaAccess audioLink;
    try {
        audioLink = co_await std::move(audio);
    } catch (...) {
        audioFailure = std::current_exception();
    }
    if (screenFailure)
        std::rethrow_exception(screenFailure);
    if (audioFailure)
        std::rethrow_exception(audioFailure);
    co_return std::make_pair(screenLink, audioLink);
}

QStringList SaveSteps::mergedParticipants(const QStringList& first, const QStringList& second) {
    QStringList merged;
    for (const QString& name : first + second) {
        // The search runs over the names kept so far, so repeats inside the first list go too:
        // {"Ann", "ann"} and {"ANN", "Bo"} give {"Ann", "Bo"}.
        const bool known = std::any_of(merged.begin(), merged.end(), [&](const QString& kept) {
            return kept.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            merged.append(name);
    }
    return merged;
}

bool SaveSteps::noneIsFileURL(const QList<QUrl>& urls) {
    return std::none_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool SaveSteps::isDeletionDue(const std::optional<QDateTime>& date, const QDateTime& reference) {
    // Without a date nothing is ever due; a date equal to `reference` already is.
    return date && *date <= reference;
}

QList<QUrl> SaveSteps::presentEntries(const WebhookMediaURLs& media) {
    QList<QUrl> entries;
    if (media.screen)
        entries.append(*media.screen);
    if (media.audio)
        entries.append(*media.audio);
    return entries;
}

bool SaveSteps::isMixed(const WebhookMediaURLs& media) {
    const QList<QUrl> entries = presentEntries(media);
    // Needs one entry of each sort, so an empty set or a single entry is never mixed.
    return !noneIsFileURL(entries) &&
           std::any_of(entries.begin(), entries.end(), [](const QUrl& url) { return !url.isLocalFile(); });
}

void SaveSteps::markDeliveringWebhook(MeetingRecord& record) {
    record.saveStage = MeetingSaveStage::deliveringWebhook;
    record.webhookDeliveryStatus = WebhookDeliveryStatus::pending;
    record.webhookErrorMessage.reset();
}

WebhookDeliveryService SaveSteps::webhookDelivery(const SaveServices& services) {
    // Read trimmed, as the settings window checks it.
    const QString address = services.webhookSettings.urlString();
    // A blank address fails with the same error as a malformed one, before any delivery is made.
    if (address.trimmed().isEmpty() || !WebhookSettings::addressURL(address).isValid())
        throw MurlaneError::invalidConfiguration(QStringLiteral("The webhook URL is invalid."));
    return services.webhookDelivery();
}

QString SaveSteps::joinedWarnings(const QStringList& warnings) {
    QStringList unique;
    for (const QString& warning : warnings) {
        // Compared exactly, letter case included: "a", "b", "a" becomes two lines, and no warnings
        // give an empty string.
        if (!unique.contains(warning))
            unique.append(warning);
    }
    return unique.join(QLatin1Char('\n'));
}

} // namespace murlane
