/*
 * Keeps one PulseAudio connection on a threaded mainloop and turns the library's asynchronous
 * queries into blocking calls. A query takes the mainloop lock, issues an operation and sleeps in
 * await(), while callbacks on the mainloop's thread fill a struct on the caller's stack and signal
 * the sleeper. The constructor waits in much the same way for the connection to become ready. The
 * lock must not be taken from the mainloop's own thread, so these queries cannot be made from
 * within a PulseAudio callback.
 */
#include "capture/PulseAudioContext.h"

#include "capture/CaptureDeviceError.h"

#include <pulse/pulseaudio.h>

namespace murlane {

namespace {

// Holds the mainloop lock for a scope, so that leaving by an exception, such as the throw in
// defaultSinkMonitor(), releases it too.
struct Lock {
    explicit Lock(pa_threaded_mainloop* m)
        : mainloop(m) {
        pa_threaded_mainloop_lock(mainloop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop); }
    pa_threaded_mainloop* mainloop;
};

// Waits, with the lock held, until the operation has run its callback.
void await(pa_threaded_mainloop* mainloop, pa_operation* operation) {
    // No operation means the request was not issued and no callback will come. Waiting would never
    // end, so the caller's query just keeps its initial values.
    if (!operation)
        return;
    // The wait gives up the lock while it sleeps, which lets the mainloop thread run the callback.
    // A signal may be meant for another waiter, such as a stream being connected, so the state is
    // checked again after each wake.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainloop);
    pa_operation_unref(operation);
}

// Filled by the source callbacks through a pointer to the caller's stack, which stays valid
// because await() does not return while the operation is running.
struct SourceQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<MicrophoneDevice> devices;
    bool found = false;
};

} // namespace

PulseAudioContext::PulseAudioContext(const QByteArray& server) {
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        throw CaptureDeviceError(CaptureDeviceError::Kind::connectionFailed,
                                 QStringLiteral("The sound server connection could not be set up."));
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Murlane");
    // Stays installed once connected: if the connection breaks during a query, its signal wakes
    // await(), which then finds the operation cancelled.
    pa_context_set_state_callback(
        m_context,
        [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_mainloop);

    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        // The thread never ran, so there is nothing to lock or stop as teardown() would.
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_mainloop);
        throw CaptureDeviceError(CaptureDeviceError::Kind::connectionFailed,
                                 QStringLiteral("The sound server connection could not be set up."));
    }

    // Also serves as the failure flag. It is carried out of the locked block because teardown()
    // stops the mainloop, which must not happen with the lock held.
    QString failure;
    {
        Lock lock(m_mainloop);
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        } else {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(m_context);
                if (state == PA_CONTEXT_READY)
                    break;
                // The steps on the way to ready count as good and keep the loop waiting; a failed
                // or terminated context ends it.
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
                    break;
                }
                pa_threaded_mainloop_wait(m_mainloop);
            }
        }
    }
    if (!failure.isEmpty()) {
        // The destructor does not run for a constructor that throws, so the running thread and the
        // context are taken down here.
        teardown();
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::connectionFailed,
            QStringLiteral("Could not connect to the sound server (PulseAudio): %1.").arg(failure));
    }
}

PulseAudioContext::~PulseAudioContext() {
    teardown();
}

void PulseAudioContext::teardown() {
    if (!m_mainloop)
        return;
    {
        Lock lock(m_mainloop);
        // Disconnecting is itself a change of state, so the callback is removed first.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // Stopping waits for the mainloop thread to end, and that thread may need the lock, hence the
    // block above closes first. Freeing comes after the stop.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_context = nullptr;
    m_mainloop = nullptr;
}

void PulseAudioContext::locked(const std::function<void()>& body) {
    // The body may wait on the mainloop, as PulseAudioCaptureStream::connect() does; the lock is
    // let go for the length of that wait.
    Lock lock(m_mainloop);
    body();
}

std::vector<MicrophoneDevice> PulseAudioContext::microphones() {
    SourceQuery query{m_mainloop, {}, false};
    Lock lock(m_mainloop);
    await(m_mainloop,
          pa_context_get_source_info_list(
              m_context,
              [](pa_context*, const pa_source_info* info, int eol, void* data) {
                  auto* q = static_cast<SourceQuery*>(data);
                  // Called once per source with eol 0, then a last time with eol nonzero: three
                  // sources make four calls, and only the fourth wakes the caller. Sources that
                  // monitor an output are left out, as they carry playback.
                  if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                      q->devices.push_back(
                          {QString::fromUtf8(info->name),
                           QString::fromUtf8(info->description ? info->description : info->name)});
                  if (eol != 0)
                      pa_threaded_mainloop_signal(q->mainloop, 0);
              },
              &query));
    return query.devices;
}

bool PulseAudioContext::hasSource(const QString& name) {
    SourceQuery query{m_mainloop, {}, false};
    const QByteArray utf8 = name.toUtf8();
    Lock lock(m_mainloop);
    await(m_mainloop, pa_context_get_source_info_by_name(
                          m_context, utf8.constData(),
                          [](pa_context*, const pa_source_info* info, int eol, void* data) {
                              auto* q = static_cast<SourceQuery*>(data);
                              if (eol == 0 && info)
                                  q->found = true;
                              // Nonzero covers both the end of the list and an error. An unknown
                              // name brings an error call alone, so found stays false.
                              if (eol != 0)
                                  pa_threaded_mainloop_signal(q->mainloop, 0);
                          },
                          &query));
    return query.found;
}

// Asks twice under one lock: the server for the name of its default sink, then that sink for the
// name of its monitor source.
QString PulseAudioContext::defaultSinkMonitor() {
    struct Query {
        pa_threaded_mainloop* mainloop;
        QByteArray sink;
        QString monitor;
    } query{m_mainloop, {}, {}};
    Lock lock(m_mainloop);
    await(m_mainloop, pa_context_get_server_info(
                          m_context,
                          [](pa_context*, const pa_server_info* info, void* data) {
                              auto* q = static_cast<Query*>(data);
                              // The info struct lasts only for the callback, so the name is
                              // copied.
                              if (info && info->default_sink_name)
                                  q->sink = info->default_sink_name;
                              pa_threaded_mainloop_signal(q->mainloop, 0);
                          },
                          &query));
    if (!query.sink.isEmpty()) {
        await(m_mainloop, pa_context_get_sink_info_by_name(
                              m_context, query.sink.constData(),
                              [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                                  auto* q = static_cast<Query*>(data);
                                  if (eol == 0 && info && info->monitor_source_name)
                                      q->monitor = QString::fromUtf8(info->monitor_source_name);
                                  if (eol != 0)
                                      pa_threaded_mainloop_signal(q->mainloop, 0);
                              },
                              &query));
    }
    // Reached with an empty name when there is no default sink, and also when the sink lookup
    // yielded no monitor.
    if (query.monitor.isEmpty())
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::deviceUnavailable,
            QStringLiteral("The system audio cannot be recorded: the sound server has no "
                           "default output."));
    return query.monitor;
}

} // namespace murlane
