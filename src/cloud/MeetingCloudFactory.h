#pragma once

#include "cloud/MeetingCloud.h"
#include "core/Clock.h"
#include "model/StorageMode.h"

#include <memory>

namespace murlane {

class HttpClient;
class StorageSettings;
struct CloudStorageContext;

// Picks the meeting records of one storage: the managed cloud's, or the
// manifests in the user's own bucket. The choice lives apart from the
// MeetingCloud interface so that both implementations can build on the
// interface without it knowing them.
class MeetingCloudFactory {
public:
    // For one storage context; only its mode decides which fields are looked at.
    static std::unique_ptr<MeetingCloud> make(const CloudStorageContext& context, HttpClient& http,
                                              WallClock clock = {});
    // For the values stored for one mode. The managed address is checked here
    // (throws MurlaneError invalidConfiguration); a missing session token or
    // R2 value fails the first operation.
    static std::unique_ptr<MeetingCloud> fromSettings(const StorageSettings& settings, StorageMode mode,
                                                      HttpClient& http, WallClock clock = {});
};

} // namespace murlane
