#include "capture/ScreenRecorder.h"

#include "capture/AudioMixer.h"
#include "capture/AudioPacket.h"
#include "capture/BgraFrame.h"
#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/FFmpegLibraries.h"
#include "capture/HostClock.h"
#include "capture/PulseAudioCaptureStream.h"
#include "capture/PulseAudioContext.h"
#include "capture/ScreenCaptureBackend.h"
#include "capture/ScreenFrame.h"
#include "capture/SegmentWriter.h"
#include "capture/VideoFrameConverter.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace murlane {

namespace {

QString text(const char* message) {
    return QString::fromUtf8(message);
}

// Runs `work` on a worker thread, throwing what it threw. The failure
// travels wrapped: a bare exception pointer as a future's value is taken for
// the future's own exception.
QCoro::Task<void> onWorker(std::function<void()> work) {
    struct Outcome {
        std::exception_ptr failure;
    };
    QFuture<Outcome> running = QtConcurrent::run([&work]() -> Outcome {
        try {
            work();
            return {};
        } catch (...) {
            return {std::current_exception()};
        }
    });
    const Outcome outcome = co_await running;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

// A platform failure the recorder has no sentence of its own for keeps the
// layer's sentence.
RecorderError fromDeviceError(const CaptureDeviceError& error) {
    if (error.kind() == CaptureDeviceError::Kind::noDisplay)
        return RecorderError::noDisplay();
    if (error.kind() == CaptureDeviceError::Kind::ownWindowsNotExcludable)
        return RecorderError::setupFailed(text(RecorderError::cannotExcludeControls));
    return RecorderError::setupFailed(error.message());
}

} // namespace

std::shared_ptr<ScreenRecorder> ScreenRecorder::create(std::optional<MicrophoneDevice> micDevice,
                                                       bool recordsScreen, bool recordsAudio,
                                                       double segmentDuration, Platform platform) {
    return std::shared_ptr<ScreenRecorder>(new ScreenRecorder(
        std::move(micDevice), recordsScreen, recordsAudio, segmentDuration, std::move(platform)));
}

ScreenRecorder::ScreenRecorder(std::optional<MicrophoneDevice> micDevice, bool recordsScreen,
                               bool recordsAudio, double segmentDuration, Platform platform)
    : m_micDevice(std::move(micDevice))
    , m_recordsScreen(recordsScreen)
    , m_recordsAudio(recordsAudio)
    , m_segmentDuration(std::llround(std::max(segmentDuration, 2.0) * 600))
    , m_platform(std::move(platform))
    , m_mediaAudioMixer(std::make_shared<AudioMixer>()) {}

ScreenRecorder::~ScreenRecorder() {
    // Capture threads call into this object directly; they must be gone
    // before any member is.
    stopCapture();
    if (m_micStream)
        m_micStream->stop();
    // A conversion that waits for the encoder to give a picture back stops
    // waiting; the pictures still queued for the writer go with its queue.
    if (m_videoConverter)
        m_videoConverter->close();
    m_conversionQueue.shutdown(SerialQueue::Shutdown::drop);
    m_writerQueue.shutdown(SerialQueue::Shutdown::drop);
    // The last reference may have been dropped by a mixer callback; a mixer
    // cannot be torn down from its own queue, so another thread does it.
    if (m_mediaAudioMixer->callbackQueue().isCurrent() || m_mediaAudioMixer->processingQueue().isCurrent())
        std::thread([mixer = std::move(m_mediaAudioMixer)]() mutable { mixer.reset(); }).detach();
}

ScreenRecorder::State ScreenRecorder::state() const {
    std::lock_guard lock(m_stateLock);
    return m_state;
}

bool ScreenRecorder::isState(State state) const {
    std::lock_guard lock(m_stateLock);
    return m_state == state;
}

bool ScreenRecorder::takenBeforeStop(std::int64_t hostTime) const {
    std::lock_guard lock(m_stateLock);
    return m_state == State::recording || (m_state == State::stopping && hostTime < m_stopTime);
}

ScreenRecorder::FrameSpan ScreenRecorder::recordedFrames(const AudioPacket& packet) const {
    std::lock_guard lock(m_stateLock);
    if ((m_state != State::recording && m_state != State::stopping) || packet.sampleRate <= 0)
        return {};
    // The sources run before the start, so a packet may reach back before it.
    const std::int64_t first =
        packet.hostTimeNanos >= m_startTime
            ? 0
            : std::min<std::int64_t>(
                  HostClock::toTicks(m_startTime - packet.hostTimeNanos, packet.sampleRate), packet.frames);
    std::int64_t end = packet.frames;
    if (m_state == State::stopping)
        end = packet.hostTimeNanos >= m_stopTime
                  ? 0
                  : std::min<std::int64_t>(
                        HostClock::toTicks(m_stopTime - packet.hostTimeNanos, packet.sampleRate),
                        packet.frames);
    if (end <= first)
        return {};
    return {int(first), int(end - first)};
}

std::optional<std::uint32_t> ScreenRecorder::recordingDisplayID() const {
    const std::int64_t id = m_recordingDisplayID.load();
    if (id < 0)
        return std::nullopt;
    return std::uint32_t(id);
}

QSize ScreenRecorder::captureSize(int width, int height) {
    auto even = [](int side) {
        const int rounded = side & ~1;
        return rounded < 3 ? 2 : rounded;
    };
    return {even(width), even(height)};
}

std::int64_t ScreenRecorder::captureRelativeTime(std::int64_t presentationTime) const {
    return SegmentWriter::captureRelativeTime(presentationTime, m_captureTimeOrigin);
}

float ScreenRecorder::audioLevel(const AudioSampleBuffer& buffer) {
    if (buffer.buffers.isEmpty())
        return 0;
    const QByteArray& data = buffer.buffers.front().data;
    if (data.size() < 4)
        return 0;
    const qsizetype n = std::min<qsizetype>(data.size() / 4, 512);
    const auto* values = reinterpret_cast<const float*>(data.constData());
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(values[i]) * double(values[i]);
    const double rms = std::sqrt(sum / double(n));
    return float(std::min(12.0 * rms, 1.0));
}

QCoro::Task<void> ScreenRecorder::start() {
    // Connecting to the display and the sound server and opening the
    // encoders block; the caller's thread (usually the GUI) must not. The
    // recorder is kept alive for the worker by the frame's own reference.
    const std::shared_ptr<ScreenRecorder> self = shared_from_this();
    ScreenRecorder* recorder = self.get();
    co_await onWorker([recorder] { recorder->startBlocking(); });
}

QCoro::Task<void> ScreenRecorder::openFFmpeg(std::vector<std::string> libraries) {
    co_await onWorker([&libraries] { requireFFmpeg(libraries); });
}

void ScreenRecorder::startBlocking() {
    if (!m_recordsScreen && !m_recordsAudio)
        throw RecorderError::setupFailed(text(RecorderError::noStreamChosen));
    {
        std::lock_guard lock(m_stateLock);
        if (m_state != State::idle)
            throw RecorderError::setupFailed(text(RecorderError::alreadyStarted));
        m_state = State::starting;
    }

    // Every step undoes what the start did so far when it fails.
    const auto undoing = [this](auto step) {
        try {
            step();
        } catch (const CaptureDeviceError& error) {
            resetAfterFailedStart();
            throw fromDeviceError(error);
        } catch (...) {
            resetAfterFailedStart();
            throw;
        }
    };
    undoing([this] { requireFFmpeg(m_platform.ffmpegLibraries); });
    CaptureDisplay display;
    undoing([&] { display = chooseDisplay(); });
    m_recordingDisplayID = display.id;
    const QSize size = captureSize(display.width, display.height);
    undoing([&] {
        prepareWriters(size.width(), size.height());
        configureMicrophone();
    });
    undoing([&] { configureCapture(display, size); });
    resetDeliveryCounters();
    awaitFirstSound();

    // Every time written to the segments is measured from here.
    std::int64_t origin = 0;
    m_writerQueue.sync([this, &origin] { m_captureTimeOrigin = origin = HostClock::now(); });

    // Our writers hand over their initialization segments the moment they
    // start, so they start only once nothing but the capture itself can fail:
    // a start that fails earlier has delivered no segment.
    undoing([&] { startWriters(); });
    startMixer();
    {
        std::lock_guard lock(m_stateLock);
        m_startTime = origin;
        m_state = State::recording;
    }
    undoing([&] { startCaptureStreams(); });
}

void ScreenRecorder::requireFFmpeg(const std::vector<std::string>& libraries) {
    const std::optional<FFmpegLoadFailure> failure = FFmpegLibraries::open(libraries);
    if (!failure)
        return;
    const QString library = QString::fromStdString(failure->library);
    qCWarning(lcCapture).noquote() << "FFmpeg could not be opened, so nothing is recorded:"
                                   << QString::fromStdString(failure->reason);
    throw RecorderError::setupFailed(text(RecorderError::ffmpegUnavailable) + library + QLatin1Char('.'));
}

CaptureDisplay ScreenRecorder::chooseDisplay() {
    CaptureSessionOptions session;
    session.kind = m_platform.screenCapture;
    session.x11Display = m_platform.x11Display;
    if (!m_platform.x11Display.isEmpty() && !session.kind)
        session.kind = CaptureSessionKind::x11;
    session.screenCastTokens = m_platform.screenCastTokens;
    m_screenCapture = ScreenCaptureBackend::createForSession(session);
    // The displays on offer; the first one (the primary) is recorded.
    const std::vector<CaptureDisplay> displays = m_screenCapture->displays();
    if (displays.empty())
        throw RecorderError::noDisplay();
    return displays.front();
}

void ScreenRecorder::configureCapture(const CaptureDisplay& display, const QSize& size) {
    ScreenCaptureConfiguration configuration;
    configuration.displayId = display.id;
    configuration.width = size.width();
    configuration.height = size.height();
    configuration.maximumFramesPerSecond = 30;
    configuration.queueDepth = m_recordsScreen ? 5 : 1;
    configuration.showsCursor = true;
    // The converter keeps the picture before: only what changed on
    // screen is grabbed and converted.
    configuration.changesOnly = true;
    configuration.ownWindows = m_platform.ownWindows;
    m_screenCapture->configure(configuration);

    // Capture threads call in directly: the destructor stops them before
    // anything they touch is gone. They never hold the recorder strongly,
    // so it is never destroyed on one of them.
    if (m_recordsScreen)
        m_screenCapture->setFrameHandler([this](const ScreenFrame& frame) { handleScreenFrame(frame); });
    // A user who stops sharing from the desktop ends the recording as a
    // stop from our own controls would: what was recorded is kept.
    m_screenCapture->setStoppedHandler([this](ScreenCaptureBackend::StopCause cause, const QString& reason) {
        if (cause == ScreenCaptureBackend::StopCause::failed) {
            stop(RecorderError::encodingFailed(reason));
            return;
        }
        if (cause == ScreenCaptureBackend::StopCause::interrupted) {
            std::lock_guard lock(m_stateLock);
            if (m_state == State::recording)
                m_endedEarly = reason;
        }
        stop();
    });

    // The system audio feeds the mixer whichever writers exist.
    if (!m_pulse)
        m_pulse = std::make_shared<PulseAudioContext>(m_platform.pulseServer);
    m_systemAudioStream =
        std::make_unique<PulseAudioCaptureStream>(m_pulse, m_pulse->defaultSinkMonitor(), 2, 48000);
    m_systemAudioStream->setPacketHandler([this](const AudioPacket& packet) { handleSystemAudio(packet); });
    m_systemAudioStream->setFailureHandler(
        [this](const QString& reason) { stop(RecorderError::encodingFailed(reason)); });
    m_systemAudioStream->connect();
}

void ScreenRecorder::resetDeliveryCounters() {
    m_segmentDeliveryQueue.sync([this] {
        m_screenSequence = 0;
        m_audioSequence = 0;
        m_screenInitializationSegments = 0;
        m_audioInitializationSegments = 0;
        m_screenMediaSegments = 0;
        m_audioMediaSegments = 0;
    });
}

void ScreenRecorder::startMixer() {
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_mediaAudioMixer->setOnHighQualityChunkReady([weak](const TimestampedPCMChunk& chunk) {
        if (auto self = weak.lock()) {
            self->m_writerQueue.async([weak, chunk] {
                if (auto recorder = weak.lock())
                    recorder->appendMixedAudio(chunk);
            });
        }
    });
    m_mediaAudioMixer->start();
}

void ScreenRecorder::startCaptureStreams() {
    if (m_micStream)
        m_micStream->start();
    if (m_recordsScreen)
        m_screenCapture->startCapture();
    m_systemAudioStream->start();
}

void ScreenRecorder::awaitFirstSound() {
    // A source sends its first sound once its current block is done, which
    // for one nobody listened to may be seconds away; from then on it keeps
    // to our short latency. The recording starts once both have spoken, so
    // its first moments have sound as well as a picture. A source still
    // silent at the limit is late: its sound begins where it arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (PulseAudioCaptureStream* stream : {m_systemAudioStream.get(), m_micStream.get()}) {
        if (!stream)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!stream->awaitFirstSound(std::max(left, std::chrono::milliseconds(0))))
            qCWarning(lcCapture).nospace() << "The audio source \"" << stream->sourceName()
                                           << "\" sent no sound before the recording started";
    }
}

void ScreenRecorder::configureMicrophone() {
    if (!m_micDevice)
        return;
    if (!m_pulse)
        m_pulse = std::make_shared<PulseAudioContext>(m_platform.pulseServer);
    auto stream = std::make_unique<PulseAudioCaptureStream>(m_pulse, m_micDevice->id, 1, 48000);
    stream->setPacketHandler([this](const AudioPacket& packet) { handleMicSample(packet); });
    try {
        stream->connect();
    } catch (const CaptureDeviceError& error) {
        if (error.kind() == CaptureDeviceError::Kind::deviceUnavailable)
            throw RecorderError::setupFailed(text(RecorderError::microphoneUnavailable));
        if (error.kind() == CaptureDeviceError::Kind::outputUnavailable)
            throw RecorderError::setupFailed(text(RecorderError::microphoneOutputUnavailable));
        throw;
    }
    m_micStream = std::move(stream);
}

void ScreenRecorder::stopCapture() {
    if (m_screenCapture)
        m_screenCapture->stopCapture();
    if (m_systemAudioStream)
        m_systemAudioStream->stop();
}

void ScreenRecorder::awaitSoundUntilStop() {
    std::int64_t stopTime = 0;
    {
        std::lock_guard lock(m_stateLock);
        stopTime = m_stopTime;
    }
    // A sound server that stopped answering must not hold the recording
    // open: what it still owes after this long is given up.
    constexpr auto limit = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (PulseAudioCaptureStream* stream : {m_systemAudioStream.get(), m_micStream.get()}) {
        if (stream)
            stream->awaitSoundUntil(stopTime, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::max(deadline - std::chrono::steady_clock::now(),
                                                           std::chrono::steady_clock::duration::zero())));
    }
}

void ScreenRecorder::resetAfterFailedStart() {
    // The state goes first, so frames and chunks that are already queued for
    // the writers find it idle and leave them alone; the writers are then
    // cancelled on their own queue, after anything that was running there.
    {
        std::lock_guard lock(m_stateLock);
        m_state = State::idle;
    }
    m_mediaAudioMixer->stop();
    if (m_micStream)
        m_micStream->stop();
    stopCapture();
    m_writerQueue.sync([this] { cancelWriters(); });
    m_systemAudioStream.reset();
    m_screenCapture.reset();
}

void ScreenRecorder::stop(std::optional<RecorderError> captureError) {
    {
        std::lock_guard lock(m_stateLock);
        if (m_state != State::recording)
            return;
        m_state = State::stopping;
        m_stopTime = HostClock::now();
    }
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_captureControlQueue.async([weak, captureError] {
        if (auto self = weak.lock())
            self->stopCaptureAndFinish(captureError);
    });
}

void ScreenRecorder::stopCaptureAndFinish(std::optional<RecorderError> captureError) {
    // What was captured up to the stop is recorded, what came after is not:
    // the pictures grabbed before it and the sound the sound server still
    // holds for us are waited for, as a busy machine hands both over late.
    if (m_screenCapture)
        m_screenCapture->stopCapture();
    awaitSoundUntilStop();
    if (m_micStream)
        m_micStream->stop();
    stopCapture();
    m_conversionQueue.sync([] {});

    // The mixer's completion comes after its last chunk, and each chunk was
    // queued for the writers as it came, so the final audio is appended
    // before the writers finish.
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_mediaAudioMixer->finish([weak, captureError] {
        if (auto self = weak.lock()) {
            self->m_writerQueue.async([weak, captureError] {
                if (auto recorder = weak.lock())
                    recorder->finishWriters(captureError);
            });
        }
    });
}

void ScreenRecorder::handleScreenFrame(const ScreenFrame& frame) {
    if (!frame.isValid() || !takenBeforeStop(frame.hostTimeNanos))
        return;
    // Asked from here, the capture thread, while the capture surely exists.
    if (m_pictureLost.exchange(false))
        m_screenCapture->requestFullPicture();
    // Each picture is converted on a thread of its own while the encoder
    // works on the one before it: on a busy machine the two stages together
    // get more of it than one thread doing both in turn, and the capture
    // buffer goes back to the grabber as soon as it is converted. Both
    // queues are serial, so the frames keep their order.
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_conversionQueue.async([weak, frame]() mutable {
        if (auto self = weak.lock())
            self->convertVideoFrame(std::move(frame));
    });
}

void ScreenRecorder::convertVideoFrame(ScreenFrame frame) {
    // Frames taken after a stop are not written, nor converted.
    if (!m_videoConverter || !takenBeforeStop(frame.hostTimeNanos))
        return;
    const BgraFrame pixels{frame.bits, frame.stride, frame.width, frame.height};
    if (frame.changedRows && !m_videoConverter->hasPicture()) {
        // Changes to a picture we do not have: this moment is skipped, and
        // the capture sends a whole picture again.
        m_pictureLost = true;
        return;
    }
    // An unchanged screen (nothing damaged, the pointer where it was) is the
    // picture before, without a conversion; the writer encodes it only
    // where a segment has to start.
    const bool newImage = !frame.changedRows || !frame.changedRows->empty();
    std::shared_ptr<AVFrame> picture =
        frame.changedRows
            ? m_videoConverter->convertChanges(pixels, *frame.changedRows,
                                               frame.changedAreas ? &*frame.changedAreas : nullptr)
            : m_videoConverter->convert(pixels);
    if (!picture && m_videoConverter->isClosed())
        return;
    // Where the picture changed, for the encoder to leave the rest alone:
    // the capture's areas, or else the rows it grabbed; a whole picture
    // changed everywhere.
    std::optional<std::vector<QRect>> changes;
    if (frame.changedAreas) {
        changes = std::move(frame.changedAreas);
    } else if (frame.changedRows) {
        changes.emplace();
        for (const RowRange& range : *frame.changedRows)
            changes->emplace_back(0, range.top, frame.width, range.bottom - range.top);
    }
    // The capture buffer goes back to the grabber now, not after the encode.
    const std::int64_t hostTime = frame.hostTimeNanos;
    frame = {};
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    ++m_picturesForWriter;
    m_writerQueue.async(
        [weak, picture = std::move(picture), hostTime, newImage, changes = std::move(changes)] {
            if (auto self = weak.lock()) {
                self->keepEncoderAbreast(--self->m_picturesForWriter);
                self->appendVideoPicture(picture, hostTime, newImage, changes);
            }
        });
}

void ScreenRecorder::handleSystemAudio(const AudioPacket& packet) {
    const FrameSpan span = recordedFrames(packet);
    if (span.count <= 0)
        return;
    AudioSampleBuffer buffer = AudioSampleBuffer::interleavedFloat(
        packet.samples + std::ptrdiff_t(span.first) * packet.channels, span.count, packet.channels,
        packet.sampleRate, packet.hostTimeNanos + HostClock::fromTicks(span.first, packet.sampleRate));
    m_mediaAudioMixer->appendSystemAudio(buffer);
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_observerQueue.async([weak, buffer = std::move(buffer)] {
        auto self = weak.lock();
        if (!self)
            return;
        const float system = audioLevel(buffer);
        float mic = 0;
        {
            std::lock_guard lock(self->m_levelLock);
            self->m_systemLevel = system;
            mic = self->m_micLevel;
        }
        if (self->onAudioLevels)
            self->onAudioLevels(mic, system);
        if (self->onSystemAudioSample)
            self->onSystemAudioSample(buffer);
    });
}

void ScreenRecorder::handleMicSample(const AudioPacket& packet) {
    const FrameSpan span = recordedFrames(packet);
    if (span.count <= 0)
        return;
    AudioSampleBuffer buffer = AudioSampleBuffer::interleavedFloat(
        packet.samples + std::ptrdiff_t(span.first) * packet.channels, span.count, packet.channels,
        packet.sampleRate, packet.hostTimeNanos + HostClock::fromTicks(span.first, packet.sampleRate));
    m_mediaAudioMixer->appendMicrophoneAudio(buffer);
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_observerQueue.async([weak, buffer = std::move(buffer)] {
        auto self = weak.lock();
        if (!self)
            return;
        const float mic = audioLevel(buffer);
        {
            std::lock_guard lock(self->m_levelLock);
            self->m_micLevel = mic;
        }
        if (self->onMicAudioSample)
            self->onMicAudioSample(buffer);
    });
}

// ---- Writers and delivery ----

void ScreenRecorder::prepareWriters(int width, int height) {
    m_writerQueue.sync([&] {
        m_writerFailure.reset();
        m_pendingWriterFinishes = 0;
        m_lastAudioTime.reset();
    });
    // Converted pictures wait for the encoder in a queue of up to a third of
    // a second (3 MB a picture at 1920x1080): a frame that takes the encoder
    // longer than its interval (a key frame, a moment without a core on a
    // busy machine) delays the frames behind it instead of making the
    // grabber skip them. Times are the grabs', so a delay moves nothing.
    constexpr int picturesAwaitingEncoder = 10;
    if (m_recordsScreen)
        m_conversionQueue.sync([&] {
            m_videoConverter = std::make_unique<VideoFrameConverter>(width, height, picturesAwaitingEncoder);
        });
    std::exception_ptr failure;
    m_writerQueue.sync([&] {
        try {
            if (m_recordsScreen)
                m_screenWriter = makeSegmentWriter(width, height, false);
            if (m_recordsAudio)
                m_audioWriter = makeSegmentWriter(width, height, true);
            // Both streams carry the same mixed audio: the screen writer
            // encodes it, and the audio-only writer takes its packets.
            if (m_screenWriter && m_audioWriter)
                m_screenWriter->keepEncodedAudio();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void ScreenRecorder::startWriters() {
    std::exception_ptr failure;
    m_writerQueue.sync([&] {
        try {
            if (m_screenWriter)
                m_screenWriter->startWriting();
            if (m_audioWriter)
                m_audioWriter->startWriting();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

std::unique_ptr<SegmentWriter> ScreenRecorder::makeSegmentWriter(int width, int height, bool audioOnly) {
    SegmentWriter::Settings settings;
    settings.stream = audioOnly ? MediaStream::audio : MediaStream::screen;
    settings.width = width;
    settings.height = height;
    settings.segmentSeconds = double(m_segmentDuration) / 600.0;
    settings.chunkSeconds = m_chunkDuration;
    // The writer hands over its segments from inside its own calls; which
    // writer it was is told by identity, as a cancelled writer's leftovers
    // must not be numbered.
    auto identity = std::make_shared<const SegmentWriter*>(nullptr);
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    auto writer =
        std::make_unique<SegmentWriter>(settings, [weak, identity](SegmentKind kind, const QByteArray& data) {
            if (auto self = weak.lock())
                self->handleSegmentData(*identity, kind, data);
        });
    *identity = writer.get();
    return writer;
}

void ScreenRecorder::cancelWriters() {
    if (m_screenWriter)
        m_screenWriter->cancelWriting();
    if (m_audioWriter)
        m_audioWriter->cancelWriting();
    m_screenWriter.reset();
    m_audioWriter.reset();
}

void ScreenRecorder::failRecording(const RecorderError& error) {
    if (!m_writerFailure)
        m_writerFailure = error;
    stop();
}

void ScreenRecorder::keepEncoderAbreast(int picturesWaiting) {
    if (!m_screenWriter)
        return;
    // Pictures that pile up before the encoder, a tenth of a second's worth,
    // would soon leave the grabber without a buffer and moments of the
    // screen unrecorded: the encoder searches less until it has caught up.
    constexpr int behind = 3;
    if (picturesWaiting >= behind)
        m_screenWriter->setVideoEffort(VideoEncoder::Effort::reduced);
    else if (picturesWaiting == 0)
        m_screenWriter->setVideoEffort(VideoEncoder::Effort::full);
}

void ScreenRecorder::appendVideoPicture(const std::shared_ptr<AVFrame>& picture, std::int64_t hostTimeNanos,
                                        bool newImage, const std::optional<std::vector<QRect>>& changes) {
    // Frames taken after a stop are not written.
    if (!takenBeforeStop(hostTimeNanos))
        return;
    ++m_pace.pictures;
    m_pace.longestLag = std::max(m_pace.longestLag, HostClock::now() - hostTimeNanos);
    if (m_screenWriter && m_screenWriter->videoEffort() == VideoEncoder::Effort::reduced)
        ++m_pace.reducedEffort;
    if (!m_screenWriter || m_screenWriter->status() != SegmentWriter::Status::writing)
        return;
    const std::int64_t time = captureRelativeTime(hostTimeNanos);
    if (!m_screenWriter->isReadyForMoreMediaData()) {
        failRecording(RecorderError::encodingFailed(text(RecorderError::videoInputNotReady)));
        return;
    }
    // A picture that could not be converted fails the recording as a frame
    // the encoder refused would. A picture no later than the last one goes
    // to the writer all the same, which writes nothing but keeps its changes
    // for the next picture: the converter has applied them already.
    const bool appended =
        picture &&
        (newImage ? m_screenWriter->appendVideoPicture(picture.get(), time, changes ? &*changes : nullptr)
                  : m_screenWriter->appendUnchangedPicture(picture.get(), time));
    if (!appended) {
        failRecording(m_screenWriter->error().value_or(
            RecorderError::encodingFailed(text(RecorderError::frameNotEncoded))));
        return;
    }
}

void ScreenRecorder::appendMixedAudio(const TimestampedPCMChunk& chunk) {
    // Audio is still written while stopping, so the mixer's final flush
    // reaches the writers.
    const State state = this->state();
    if (state != State::recording && state != State::stopping)
        return;
    const std::int64_t time = captureRelativeTime(chunk.presentationTime);
    if (m_lastAudioTime && time <= *m_lastAudioTime)
        return;
    if (chunk.frameCount <= 0 || chunk.data.size() != qsizetype(chunk.frameCount) * 4) {
        failRecording(RecorderError::encodingFailed(text(RecorderError::mixedAudioMalformed)));
        return;
    }

    // The same samples at the same time go to both writers, so the two
    // streams carry identical audio; encoded once, by the screen writer,
    // whose packets the audio-only writer takes.
    struct Target {
        SegmentWriter* writer;
        const char* notReady;
        const char* notAppended;
    };
    const Target targets[] = {
        {m_screenWriter.get(), RecorderError::screenAudioNotReady, RecorderError::screenAudioNotAdded},
        {m_audioWriter.get(), RecorderError::audioNotReady, RecorderError::audioNotEncoded},
    };
    for (const Target& target : targets) {
        if (!target.writer)
            continue;
        if (target.writer->status() != SegmentWriter::Status::writing ||
            !target.writer->isReadyForMoreMediaData()) {
            failRecording(
                target.writer->error().value_or(RecorderError::encodingFailed(text(target.notReady))));
            return;
        }
        const bool appended =
            target.writer == m_audioWriter.get() && m_screenWriter
                ? target.writer->appendEncodedAudio(m_screenWriter->takeEncodedAudio())
                : target.writer->appendAudio(reinterpret_cast<const float*>(chunk.data.constData()),
                                             chunk.frameCount, time);
        if (!appended) {
            failRecording(
                target.writer->error().value_or(RecorderError::encodingFailed(text(target.notAppended))));
            return;
        }
    }
    m_lastAudioTime = time;
}

void ScreenRecorder::handleSegmentData(const SegmentWriter* writer, SegmentKind kind,
                                       const QByteArray& data) {
    // Called on the writer queue, where the writer fields live.
    std::optional<MediaStream> stream;
    if (writer && writer == m_screenWriter.get())
        stream = MediaStream::screen;
    else if (writer && writer == m_audioWriter.get())
        stream = MediaStream::audio;
    if (!stream)
        return;
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_segmentDeliveryQueue.async([weak, stream = *stream, kind, data] {
        if (auto self = weak.lock())
            self->deliverSegment(stream, kind, data);
    });
}

void ScreenRecorder::deliverSegment(MediaStream stream, SegmentKind kind, QByteArray data) {
    const bool screen = stream == MediaStream::screen;
    int& sequence = screen ? m_screenSequence : m_audioSequence;
    const int number = sequence++;
    if (kind == SegmentKind::initialization)
        ++(screen ? m_screenInitializationSegments : m_audioInitializationSegments);
    else
        ++(screen ? m_screenMediaSegments : m_audioMediaSegments);
    if (onSegment)
        onSegment(CMAFSegment{stream, kind, number, std::move(data)});
}

void ScreenRecorder::finishWriters(std::optional<RecorderError> error) {
    if (!m_writerFailure)
        m_writerFailure = error;
    if (m_screenWriter)
        qCDebug(lcCapture).nospace() << "Screen writer: " << m_pace.pictures << " pictures ("
                                     << m_pace.reducedEffort
                                     << " with a quicker motion search), the latest written "
                                     << double(m_pace.longestLag) / 1e6 << " ms after it was taken";

    std::vector<SegmentWriter*> writers;
    if (m_screenWriter)
        writers.push_back(m_screenWriter.get());
    if (m_audioWriter)
        writers.push_back(m_audioWriter.get());
    m_pendingWriterFinishes = int(writers.size());
    if (writers.empty()) {
        complete(
            m_writerFailure.value_or(RecorderError::encodingFailed(text(RecorderError::noEncoderEnabled))));
        return;
    }

    for (SegmentWriter* writer : writers)
        writer->markInputsFinished();

    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    for (SegmentWriter* writer : writers) {
        if (writer->status() == SegmentWriter::Status::writing) {
            // Finishing drains the encoders then and there; its outcome is
            // judged in the queue's next turn, as every writer's is. The
            // screen writer finishes first, so the last audio its encoder
            // gives out goes to the audio-only writer's finish.
            if (writer == m_audioWriter.get() && m_screenWriter)
                writer->finishWriting(m_screenWriter->takeEncodedAudio());
            else
                writer->finishWriting();
            m_writerQueue.async([weak, writer] {
                if (auto self = weak.lock())
                    self->writerDidFinish(writer);
            });
        } else {
            if (writer->status() != SegmentWriter::Status::completed && !m_writerFailure)
                m_writerFailure = writer->error().value_or(
                    RecorderError::encodingFailed(text(RecorderError::finalSegmentUnfinished)));
            if (--m_pendingWriterFinishes == 0)
                complete(m_writerFailure);
        }
    }
}

void ScreenRecorder::writerDidFinish(SegmentWriter* writer) {
    // The writer must still be one of ours: a finish that outlived its
    // writer has nothing to report.
    if (writer != m_screenWriter.get() && writer != m_audioWriter.get())
        return;
    if (writer->status() != SegmentWriter::Status::completed && !m_writerFailure)
        m_writerFailure = writer->error().value_or(
            RecorderError::encodingFailed(text(RecorderError::finalSegmentUnfinished)));
    if (--m_pendingWriterFinishes == 0)
        complete(m_writerFailure);
}

void ScreenRecorder::complete(std::optional<RecorderError> error) {
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    m_segmentDeliveryQueue.async([weak, error] {
        if (auto self = weak.lock())
            self->deliverCompletion(error);
    });
}

void ScreenRecorder::deliverCompletion(std::optional<RecorderError> error) {
    if (!error) {
        if (m_recordsScreen && (m_screenInitializationSegments == 0 || m_screenMediaSegments == 0))
            error = RecorderError::encodingFailed(text(RecorderError::screenProducedNothing));
        else if (m_recordsAudio && (m_audioInitializationSegments == 0 || m_audioMediaSegments == 0))
            error = RecorderError::encodingFailed(text(RecorderError::audioProducedNothing));
    }
    QString endedEarly;
    {
        std::lock_guard lock(m_stateLock);
        m_state = State::completed;
        endedEarly = m_endedEarly;
    }
    if (!onComplete)
        return;
    if (error)
        onComplete(Result(*error));
    else
        onComplete(Result(Completion{m_screenMediaSegments, m_audioMediaSegments, endedEarly}));
}

} // namespace murlane
