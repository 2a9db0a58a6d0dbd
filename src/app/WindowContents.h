#pragma once

class QObject;
class QQmlComponent;
class QQmlEngine;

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
// Reads the library's view and the types it is made of ahead of its first
// open, on the QML engine's loading thread; while the component lives, the
// window's own load finds them read.
QQmlComponent* prepareLibraryWindowContent(QQmlEngine& engine, QObject* parent);
void loadSettingsWindowContent(ShellWindow& window, AppDelegate& app);

} // namespace murlane
