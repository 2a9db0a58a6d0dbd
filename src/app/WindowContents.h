#pragma once

namespace murlane {

class AppDelegate;
class ControlWindow;
class ShellWindow;

// The root view of each window, one function per window, each in a file of
// its own: the program decides when a window exists and how it behaves, the
// function only what it shows and which actions it is given.
void loadControlWindowContent(ControlWindow& window, AppDelegate& app);
void loadOnboardingWindowContent(ShellWindow& window, AppDelegate& app);
void loadLibraryWindowContent(ShellWindow& window, AppDelegate& app);
void loadSettingsWindowContent(ShellWindow& window, AppDelegate& app);

} // namespace murlane
