#pragma once

#include <QLatin1StringView>

namespace murlane {

class SecretStore;
class UserDefaults;

// The settings flag the onboarding writes true when its last step is done.
inline constexpr QLatin1StringView onboardingCompletedKey("MurlaneOnboardingCompletedV1");

// Whether the program may show its control window rather than the onboarding:
// the onboarding was finished, and both API keys are stored (not blank after
// trimming) and were verified. A recording cannot start without them, so a
// user who has lost a key since is sent back through the setup. Read anew at
// each use: the keys and flags change while the program runs.
bool isSetupComplete(UserDefaults& defaults, SecretStore& secrets);

} // namespace murlane
