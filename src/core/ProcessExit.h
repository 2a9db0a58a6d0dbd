#pragma once

namespace murlane {

// Ends the process once everything of our own has been torn down, without
// running the exit-time destructors of the libraries we load. Qt 6.4's
// PulseAudio engine, a global of Qt Multimedia alive once anything has played,
// disconnects from the sound server at exit without locking its main loop,
// and the loop thread it races aborts the process now and then. Nothing of
// ours waits on those destructors: settings, meetings and the journal are
// written as they change. Leak checking still runs in sanitized builds.
[[noreturn]] void exitSkippingLibraryTeardown(int status);

} // namespace murlane
