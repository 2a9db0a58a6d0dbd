#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"
#include "ui/onboarding/OnboardingController.h"

namespace murlane {

void loadOnboardingWindowContent(ShellWindow& window, AppDelegate& app) {
    // The flow lives as long as its window: a finished onboarding drops both,
    // so a later one (after a sign-out, say) starts again at the welcome page.
    auto* controller = new OnboardingController(app.services(), app.recorder(), &window);
    QObject::connect(controller, &OnboardingController::finished, &app, &AppDelegate::onboardingFinished);
    window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Onboarding/MurlaneOnboardingView.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
}

} // namespace murlane
