/*
 * Builds the meeting storage that fits a storage mode: ownR2 gives the bucket-backed one, anything
 * else the managed one. One function takes values already gathered in a context, the other reads
 * them from the settings during the call. The clock goes to the bucket storage alone.
 */
#include "cloud/MeetingCloud.h"

#include "cloud/CloudStorageContext.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedMeetingCloud.h"
#include "cloud/ownr2/OwnR2MeetingCloud.h"

namespace murlane {

std::unique_ptr<MeetingCloud> MeetingCloud::make(const CloudStorageContext& context, HttpClient& http,
                                                 WallClock clock) {
    if (context.mode == StorageMode::ownR2)
        return std::make_unique<OwnR2MeetingCloud>(context.r2Signer, http, std::move(clock));
    return std::make_unique<ManagedMeetingCloud>(context.managedBaseURL,
                                                 context.managedToken.value_or(QString()), http);
}

std::unique_ptr<MeetingCloud> MeetingCloud::fromSettings(const StorageSettings& settings, StorageMode mode,
                                                         HttpClient& http, WallClock clock) {
    // The mode passed in decides, not the settings' current one. A missing R2 value gives an empty
    // signer, which is handed on here instead of being refused.
    if (mode == StorageMode::ownR2)
        return std::make_unique<OwnR2MeetingCloud>(settings.r2SignerFromSettings(), http, std::move(clock));
    return std::make_unique<ManagedMeetingCloud>(settings.managedBaseURL(), settings.managedSessionToken(),
                                                 http);
}

} // namespace murlane
