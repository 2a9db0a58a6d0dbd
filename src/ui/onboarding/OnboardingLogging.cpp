/*
 * Defines the logging category that the onboarding sources share through its header.
 */
#include "ui/onboarding/OnboardingLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcOnboarding, "murlane.ui.onboarding")

} // namespace murlane
