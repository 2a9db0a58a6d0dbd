#include "capture/MicrophoneDevice.h"

#include "capture/CaptureDeviceError.h"
#include "capture/PulseAudioContext.h"

namespace murlane {

std::vector<MicrophoneDevice> listMicrophones() {
    try {
        PulseAudioContext context;
        return context.microphones();
    } catch (const CaptureDeviceError&) {
        return {};
    }
}

} // namespace murlane
