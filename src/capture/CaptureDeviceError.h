#pragma once

#include "core/UserReadableError.h"

#include <QString>

namespace murlane {

// A failure of the display or audio layer, with the sentence the user reads.
// The recorder turns the kinds it has its own wording for into its messages and
// passes the others on with this text.
class CaptureDeviceError : public UserReadableError {
public:
    enum class Kind {
        noSession,        // no X display or screen-sharing portal to talk to
        connectionFailed, // the display or sound server refused us
        noDisplay,        // the server lists no monitor
        ownWindowsNotExcludable,
        deviceUnavailable, // the chosen microphone is not there
        outputUnavailable, // the capture stream could not be set up
        streamFailed,      // capture broke down while running
        notAllowed,        // the user did not allow sharing the screen
    };

    CaptureDeviceError(Kind kind, const QString& message)
        : UserReadableError(message)
        , m_kind(kind) {}

    Kind kind() const { return m_kind; }
    const QString& message() const { return userText(); }

private:
    Kind m_kind;
};

} // namespace murlane
