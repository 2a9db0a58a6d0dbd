#pragma once

namespace murlane {

// Which window a shared setup controller serves. The onboarding and the
// settings window edit the same keys, storage, webhook, permissions and call
// defaults with the same rules; where they differ, the controller asks this.
enum class SetupWindow {
    // The first-run setup: a passed R2 test is remembered ("R2ConnectionVerified")
    // because its storage step may only be left after one.
    onboarding,
    // The settings window: tests are shown, never remembered.
    settings,
};

} // namespace murlane
