#pragma once

#include "capture/MicrophoneDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct pa_threaded_mainloop;
struct pa_context;

namespace murlane {

// One connection to the PulseAudio server (or PipeWire's PulseAudio
// service) on its own thread. Every call blocks until the server has
// answered; failures are thrown as CaptureDeviceError.
class PulseAudioContext {
public:
    // `server` empty means the session's default server.
    explicit PulseAudioContext(const QByteArray& server = {});
    ~PulseAudioContext();
    PulseAudioContext(const PulseAudioContext&) = delete;
    PulseAudioContext& operator=(const PulseAudioContext&) = delete;

    std::vector<MicrophoneDevice> microphones();
    bool hasSource(const QString& name);
    // The source that carries what the default output plays.
    QString defaultSinkMonitor();

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }

    // Runs `body` with the server thread locked out.
    void locked(const std::function<void()>& body);

private:
    void teardown();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
};

} // namespace murlane
