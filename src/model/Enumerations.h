#pragma once

#include <QObject>

// The enumerations persisted by name, with Qt's meta-object information so
// that QVariant, QML and the log see their names (which equal their stored
// strings). Qt gives a namespace one meta-object, declared in one header, so
// they stand together here; each keeps its own header with its one table from
// case to stored string, which is the header to include.
namespace murlane {

Q_NAMESPACE
// QML reads them with their enumeration's name (StorageMode.ownR2), since
// two of them share a case name ("failed").
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

// Where a meeting's media and records are stored: Murlane Cloud (managed) or
// the user's own Cloudflare R2 bucket. Persisted by name in meeting records and
// under the setting "StorageMode"; the name is also its identity in lists.
enum class StorageMode { managed, ownR2 };
Q_ENUM_NS(StorageMode)

// Which of a meeting's two recordings is meant. It has no JSON form of its own:
// where a kind is stored, its name is stored; the name is also its identity.
enum class MeetingMediaKind { screen, audio };
Q_ENUM_NS(MeetingMediaKind)

// Whether a meeting's save is running, finished or stopped.
enum class MeetingSaveStatus { processing, saved, failed };
Q_ENUM_NS(MeetingSaveStatus)

// The step of the save that a meeting record reached.
enum class MeetingSaveStage {
    finalizing,
    transcribing,
    analyzing,
    storingMetadata,
    uploadingMedia,
    deliveringWebhook,
    cleaningUp,
    complete
};
Q_ENUM_NS(MeetingSaveStage)

// State of the webhook delivery of one meeting.
enum class WebhookDeliveryStatus { pending, delivered, failed };
Q_ENUM_NS(WebhookDeliveryStatus)

} // namespace murlane
