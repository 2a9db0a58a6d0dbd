#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/WebhookMediaURLs.h"
#include "cloud/streaming/RemoteMediaAccess.h"
#include "model/MeetingRecord.h"
#include "recorder/DetectedCall.h"
#include "recorder/PendingMeeting.h"
#include "recorder/SaveServices.h"
#include "services/WebhookDeliveryService.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace murlane {

class MediaStreamingSession;

// The small pieces every save of a meeting shares.
namespace SaveSteps {

// Links to uploaded recordings live an hour; media kept only for a
// webhook's receiver are deleted five minutes after their links expire.
constexpr double linkLifetimeSeconds = 3600;
constexpr qint64 webhookMediaGraceSeconds = 3900;

// A new record of a pending meeting, from its fields and the detected call,
// dated `now` where the pending meeting has no start; nothing is read from
// disk.
MeetingRecord makeMeetingRecord(const PendingMeeting& pending, const std::optional<DetectedCall>& call,
                                const QUuid& id, const QDateTime& now);

// Hour-long links to both uploaded recordings, asked for side by side; the
// screen link's error wins when both fail.
QCoro::Task<std::pair<RemoteMediaAccess, RemoteMediaAccess>>
mediaLinkPair(std::shared_ptr<MediaStreamingSession> session);

// Names of the first list, then the new ones of the second; a name equal to
// an earlier one apart from letter case is dropped, so the first spelling
// and position win.
QStringList mergedParticipants(const QStringList& first, const QStringList& second);

// True when no URL of the list is a local file (an empty list too).
bool noneIsFileURL(const QList<QUrl>& urls);

// A scheduled deletion is due once its date is not later than `reference`.
bool isDeletionDue(const std::optional<QDateTime>& date, const QDateTime& reference);

// The entries of a webhook's media set that are present, screen first.
QList<QUrl> presentEntries(const WebhookMediaURLs& media);
// A local file beside a web link.
bool isMixed(const WebhookMediaURLs& media);

// The record as a delivery to the webhook starts: its stage, a pending
// status and no earlier error. The caller stores it.
void markDeliveringWebhook(MeetingRecord& record);

// The delivery to the webhook set in Settings; throws when its address is
// not a URL at all.
WebhookDeliveryService webhookDelivery(const SaveServices& services);

// Warnings once each, in the order they first arose, one per line.
QString joinedWarnings(const QStringList& warnings);

} // namespace SaveSteps

} // namespace murlane
