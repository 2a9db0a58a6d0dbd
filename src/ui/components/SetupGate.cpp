#include "ui/components/SetupGate.h"

#include "core/SecretStore.h"
#include "core/UserDefaults.h"

namespace murlane {

namespace {

// Written by the key checks of the onboarding and the settings window.
constexpr QLatin1StringView assemblyAIVerifiedKey("AssemblyAIKeyVerified");
constexpr QLatin1StringView openAIVerifiedKey("OpenAIKeyVerified");

bool flagIsSet(UserDefaults& defaults, QLatin1StringView key) {
    // Only a stored true counts: an absent flag, or one of another type
    // written by something else, reads as false.
    return defaults.boolValue(key).value_or(false);
}

bool keyIsStored(SecretStore& secrets, QLatin1StringView account) {
    return !SecretStore::isBlank(secrets.read(account));
}

} // namespace

bool isSetupComplete(UserDefaults& defaults, SecretStore& secrets) {
    // The cheap flags first, so a first run does not touch the keyring at all.
    return flagIsSet(defaults, onboardingCompletedKey) && flagIsSet(defaults, assemblyAIVerifiedKey) &&
           flagIsSet(defaults, openAIVerifiedKey) && keyIsStored(secrets, SecretAccount::assemblyAIKey) &&
           keyIsStored(secrets, SecretAccount::openAIKey);
}

} // namespace murlane
