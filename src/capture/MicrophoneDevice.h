#pragma once

#include <QString>

#include <vector>

namespace murlane {

// A microphone the user can choose: a sound-server source that is not the
// monitor of an output. The id is the source's name, which stays the same
// across runs; the name is what the user reads.
struct MicrophoneDevice {
    QString id;
    QString name;

    bool operator==(const MicrophoneDevice&) const = default;
};

// The microphones of the session's sound server, in the server's order.
// Empty when the server cannot be reached.
std::vector<MicrophoneDevice> listMicrophones();

} // namespace murlane
