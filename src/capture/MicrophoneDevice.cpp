/*
 * Asks a PulseAudioContext that lives only for the call. A CaptureDeviceError ends as a logged
 * warning, so an empty list can also mean failure.
 */
#include "capture/MicrophoneDevice.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/PulseAudioContext.h"

namespace murlane {

std::vector<MicrophoneDevice> listMicrophones() {
    try {
        PulseAudioContext context;
        return context.microphones();
    } catch (const CaptureDeviceError& error) {
        qCWarning(lcCapture).noquote() << "The microphones could not be listed:" << error.message();
        return {};
    }
}

} // namespace murlane
