#include "capture/PortalScreenCapture.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/HostClock.h"
#include "capture/OwnWindowRegistry.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace murlane {

namespace {

QString captureText(const char* text) {
    return QCoreApplication::translate("PortalScreenCapture", text);
}

// How far back the compositor's delays count for dating the repeated
// picture: long enough to span a burst of slow pictures, short enough that
// one slow moment does not hold the repeats back for the rest of the call.
constexpr std::int64_t delayMemory = 3 * HostClock::nanosecondsPerSecond;
// The repeated picture is dated this much further back than new pictures
// came late lately: a new one may come later than ever before (a compositor
// or our own thread kept off the processor for a moment on a busy machine),
// and it must still come out after the repeat, at the time it was made.
constexpr std::int64_t repeatMargin = 250'000'000;
// A new picture that comes out dated no later than the one handed out
// before it is moved just after it (the writer takes pictures in order),
// and plays that much late.
constexpr std::int64_t orderingStep = 1'000'000;
// New pictures waiting for the pacer, at most: a compositor hands over a
// few at once when it (or we) fell behind; more than this is a backlog
// whose oldest pictures are let go.
constexpr std::size_t pendingLimit = 4;

} // namespace

// The buffers pictures travel in, and the newest picture. It outlives the
// capture while a frame handed out still points into it.
struct PortalScreenCapture::Pool {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<int> free;
    int width = 0;
    int height = 0;
    int displayX = 0;
    int displayY = 0;
    std::shared_ptr<OwnWindowRegistry> ownWindows;
    // The newest picture: its buffer goes back to `free` once neither this
    // nor any frame handed out holds it.
    std::shared_ptr<const void> latest;
    const std::uint8_t* latestBits = nullptr;
    // Counts the sets of buffers: a buffer of an earlier set is not handed
    // back into this one.
    int generation = 0;
    // New pictures not yet handed out, oldest first, each with when it
    // was made. They share their buffers with `latest`.
    struct Pending {
        std::shared_ptr<const void> holder;
        const std::uint8_t* bits = nullptr;
        std::int64_t time = 0;
    };
    std::deque<Pending> pending;
    // How late the compositor's pictures reached us (arrival less the time
    // they were made), each with its arrival, oldest first.
    std::deque<std::pair<std::int64_t, std::int64_t>> delays;
    bool ended = false;
    PipeWireScreenStream::End endedBy = PipeWireScreenStream::End::sharingStopped;
    QString endDetail;

    int take() {
        if (free.empty())
            return -1;
        const int index = free.back();
        free.pop_back();
        return index;
    }

    void forgetDelaysBefore(std::int64_t time) {
        while (delays.size() > 1 && delays.front().first < time)
            delays.pop_front();
    }

    // The most the compositor's pictures came late lately; the last one
    // known when none came for a while (a still screen).
    std::int64_t recentDelay(std::int64_t now) {
        forgetDelaysBefore(now - delayMemory);
        std::int64_t most = 0;
        for (const auto& [arrival, delay] : delays)
            most = std::max(most, delay);
        return most;
    }
};

PortalScreenCapture::PortalScreenCapture(ScreenCastTokens tokens)
    : m_tokens(std::move(tokens))
    , m_pool(std::make_shared<Pool>()) {}

PortalScreenCapture::~PortalScreenCapture() {
    shutDown();
}

std::vector<CaptureDisplay> PortalScreenCapture::displays() {
    if (m_display)
        return {*m_display};
    auto portal = std::make_unique<ScreenCastPortal>(m_tokens);
    const std::vector<ScreenCastStream> streams = portal->start(true);
    const ScreenCastStream& shared = streams.front();
    m_backendName = ScreenCastPortal::backendName();
    auto stream = std::make_unique<PipeWireScreenStream>(portal->openPipeWireRemote(), shared.node);
    stream->setPictureHandler([this](const PipeWireScreenStream::Picture& picture) { takePicture(picture); });
    stream->setEndHandler([this](PipeWireScreenStream::End end, const QString& detail) {
        {
            std::lock_guard lock(m_pool->mutex);
            m_pool->ended = true;
            m_pool->endedBy = end;
            m_pool->endDetail = detail;
        }
        wake();
    });
    // The size PipeWire agrees on is the picture's; the portal's figure may
    // be in scaled units.
    const QSize size = stream->connect(std::chrono::seconds(20));

    // A recording that starts must have a picture: a stream that agreed on
    // a format and then sends nothing would otherwise make a recording
    // without video that looks like a good one.
    {
        std::unique_lock lock(m_waitMutex);
        m_wait.wait_for(lock, firstPictureLimit, [this] {
            std::lock_guard poolLock(m_pool->mutex);
            return m_pictureArrived.load() || m_pool->ended;
        });
    }
    if (!m_pictureArrived) {
        bool ended = false;
        PipeWireScreenStream::End endedBy = PipeWireScreenStream::End::sharingStopped;
        QString detail;
        {
            std::lock_guard lock(m_pool->mutex);
            ended = m_pool->ended;
            endedBy = m_pool->endedBy;
            detail = m_pool->endDetail;
        }
        const int unreadable = stream->unreadableBuffers();
        stream->disconnect();
        portal->close();
        qCWarning(lcCapture) << "the shared screen sent no picture;" << unreadable
                             << "buffers could not be read; stream ended:" << ended;
        if (ended && endedBy == PipeWireScreenStream::End::sharingStopped)
            throw CaptureDeviceError(CaptureDeviceError::Kind::streamFailed,
                                     captureText("Screen sharing was stopped from the desktop before the "
                                                 "recording began."));
        if (ended)
            throw CaptureDeviceError(CaptureDeviceError::Kind::streamFailed, interruptionText(detail, false));
        const QString seconds = QString::number(firstPictureLimit.count());
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::streamFailed,
            m_backendName.isEmpty()
                ? captureText("Your desktop's screen sharing started but sent no picture of the screen "
                              "within %1 seconds, so nothing could be recorded.")
                      .arg(seconds)
                : captureText("Your desktop's screen sharing (%1) started but sent no picture of the screen "
                              "within %2 seconds, so nothing could be recorded.")
                      .arg(m_backendName, seconds));
    }

    CaptureDisplay display;
    display.id = shared.node;
    display.name = captureText("Shared screen");
    display.x = shared.x;
    display.y = shared.y;
    display.width = size.width();
    display.height = size.height();
    display.primary = true;
    m_cursorMode = portal->cursorMode();
    m_portal = std::move(portal);
    m_stream = std::move(stream);
    m_display = display;
    return {display};
}

void PortalScreenCapture::configure(const ScreenCaptureConfiguration& configuration) {
    if (m_thread.joinable())
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 captureText("The screen capture is already running."));
    if (!configuration.ownWindows)
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::ownWindowsNotExcludable,
            QStringLiteral("Murlane could not safely exclude its controls from the call recording."));
    if (!m_display)
        displays();
    if (configuration.displayId != m_display->id)
        throw CaptureDeviceError(CaptureDeviceError::Kind::noDisplay,
                                 captureText("No display found to record."));
    const int width = std::min(configuration.width, m_display->width);
    const int height = std::min(configuration.height, m_display->height);
    if (width < 1 || height < 1 || configuration.maximumFramesPerSecond < 1)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 captureText("The selected display area cannot be captured."));

    m_configuration = configuration;
    m_configuration.width = width;
    m_configuration.height = height;
    // Pictures that waited for a capture that never ran; their buffers go
    // back outside the lock.
    std::deque<Pool::Pending> waiting;
    {
        std::lock_guard lock(m_pool->mutex);
        waiting.swap(m_pool->pending);
    }
    waiting.clear();
    std::shared_ptr<const void> previous;
    {
        std::lock_guard lock(m_pool->mutex);
        const std::size_t held = m_pool->buffers.size() - m_pool->free.size() - (m_pool->latest ? 1 : 0);
        if (held > 0)
            throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                     captureText("The screen capture still has frames in use."));
        previous = std::move(m_pool->latest);
        m_pool->latestBits = nullptr;
        ++m_pool->generation;
        m_pool->buffers.clear();
        m_pool->free.clear();
        // The frames handed out, one being filled, the newest picture and
        // those waiting behind it.
        const int count = std::max(1, configuration.queueDepth) + 2 + int(pendingLimit);
        for (int i = 0; i < count; ++i) {
            m_pool->buffers.emplace_back(std::size_t(width) * std::size_t(height) * 4);
            m_pool->free.push_back(i);
        }
        m_pool->width = width;
        m_pool->height = height;
        m_pool->displayX = m_display->x;
        m_pool->displayY = m_display->y;
        m_pool->ownWindows = configuration.ownWindows;
    }
    m_configured = true;
    // A compositor that sends only on change may have sent the one picture
    // it will send for a while before we were ready for it.
    std::lock_guard rawLock(m_rawMutex);
    if (m_raw.valid)
        publish();
}

void PortalScreenCapture::setFrameHandler(FrameHandler handler) {
    m_frameHandler = std::move(handler);
}

void PortalScreenCapture::setStoppedHandler(StoppedHandler handler) {
    m_stoppedHandler = std::move(handler);
}

QString PortalScreenCapture::interruptionText(const QString& detail, bool recording) const {
    QString text;
    if (recording)
        text = m_backendName.isEmpty()
                   ? captureText("The recording ended early: your desktop's screen sharing stopped sending "
                                 "the screen.")
                   : captureText("The recording ended early: your desktop's screen sharing (%1) stopped "
                                 "sending the screen.")
                         .arg(m_backendName);
    else
        text = m_backendName.isEmpty()
                   ? captureText("Your desktop's screen sharing broke off before it sent a picture of the "
                                 "screen.")
                   : captureText("Your desktop's screen sharing (%1) broke off before it sent a picture of "
                                 "the screen.")
                         .arg(m_backendName);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

void PortalScreenCapture::wake() {
    // Taken and let go, so that a waiter between its check and its sleep
    // does not miss this.
    { std::lock_guard lock(m_waitMutex); }
    m_wait.notify_all();
}

void PortalScreenCapture::takePicture(const PipeWireScreenStream::Picture& picture) {
    // On PipeWire's thread, with its buffer held: copy it out at once.
    if (picture.timedByCompositor) {
        const std::int64_t arrival = HostClock::now();
        std::lock_guard lock(m_pool->mutex);
        m_pool->delays.emplace_back(arrival, arrival - picture.hostTimeNanos);
        m_pool->forgetDelaysBefore(arrival - delayMemory);
    }
    {
        std::lock_guard rawLock(m_rawMutex);
        const std::size_t rowBytes = std::size_t(picture.width) * 4;
        m_raw.bits.resize(rowBytes * std::size_t(picture.height));
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(m_raw.bits.data() + rowBytes * std::size_t(y),
                        picture.bits + std::ptrdiff_t(y) * picture.stride, rowBytes);
        m_raw.width = picture.width;
        m_raw.height = picture.height;
        m_raw.redFirst = picture.redFirst;
        m_raw.hostTimeNanos = picture.hostTimeNanos;
        m_raw.valid = true;
        publish();
    }
    if (!m_pictureArrived.exchange(true))
        wake();
}

void PortalScreenCapture::publish() {
    // The newest picture as we record it: BGRA at the configured size, with
    // our own windows painted over. Called with m_rawMutex held.
    std::shared_ptr<Pool> pool = m_pool;
    int index = -1;
    int width = 0, height = 0;
    int generation = 0;
    std::shared_ptr<OwnWindowRegistry> ownWindows;
    Pool::Pending dropped;
    {
        std::lock_guard lock(pool->mutex);
        if (pool->buffers.empty())
            return; // not configured yet; the raw picture waits
        index = pool->take();
        if (index < 0 && pool->pending.size() > 1) {
            // The oldest waiting picture makes room for this newer one.
            dropped = std::move(pool->pending.front());
            pool->pending.pop_front();
        }
        generation = pool->generation;
        width = pool->width;
        height = pool->height;
        ownWindows = pool->ownWindows;
    }
    if (dropped.holder) {
        dropped = {};
        std::lock_guard lock(pool->mutex);
        index = pool->take();
    }
    if (index < 0)
        return; // every buffer is with the consumer: keep the picture we have
    PipeWireScreenStream::Picture picture;
    picture.bits = m_raw.bits.data();
    picture.width = m_raw.width;
    picture.height = m_raw.height;
    picture.stride = m_raw.width * 4;
    picture.redFirst = m_raw.redFirst;
    std::uint8_t* bits = pool->buffers[std::size_t(index)].data();
    const int stride = width * 4;
    const int rows = std::min(height, picture.height);
    const int columns = std::min(width, picture.width);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* from = picture.bits + std::ptrdiff_t(y) * picture.stride;
        std::uint8_t* to = bits + std::ptrdiff_t(y) * stride;
        if (picture.redFirst) {
            for (int x = 0; x < columns; ++x) {
                to[4 * x] = from[4 * x + 2];
                to[4 * x + 1] = from[4 * x + 1];
                to[4 * x + 2] = from[4 * x];
                to[4 * x + 3] = 0xff;
            }
        } else {
            std::memcpy(to, from, std::size_t(columns) * 4);
        }
        if (columns < width)
            std::memset(to + std::ptrdiff_t(columns) * 4, 0, std::size_t(width - columns) * 4);
    }
    for (int y = rows; y < height; ++y)
        std::memset(bits + std::ptrdiff_t(y) * stride, 0, std::size_t(stride));
    if (ownWindows) {
        const QRect frame(0, 0, width, height);
        for (QRect area : ownWindows->snapshot().areas) {
            area.translate(-pool->displayX, -pool->displayY);
            area &= frame;
            for (int y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(bits + std::ptrdiff_t(y) * stride);
                std::fill(row + area.left(), row + area.right() + 1, 0xff000000u);
            }
        }
    }

    // The holder keeps the pool, whose memory the pixels are, alive while a
    // frame handed out points into it; shutDown() lets go of the newest one.
    std::shared_ptr<const void> holder(bits, [pool, index, generation](const void*) {
        std::lock_guard lock(pool->mutex);
        if (pool->generation == generation)
            pool->free.push_back(index);
    });
    std::shared_ptr<const void> previous;
    {
        std::lock_guard lock(pool->mutex);
        previous = std::move(pool->latest);
        pool->latest = holder;
        pool->latestBits = bits;
        pool->pending.push_back({std::move(holder), bits, m_raw.hostTimeNanos});
        if (pool->pending.size() > pendingLimit) {
            dropped = std::move(pool->pending.front());
            pool->pending.pop_front();
        }
    }
    // The pictures it replaces go back outside the lock.
    previous.reset();
    dropped = {};
}

void PortalScreenCapture::startCapture() {
    if (!m_configured)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 captureText("The screen capture was started before it was configured."));
    if (m_thread.joinable())
        return;
    if (!m_stream)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 captureText("Screen sharing has already ended."));
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void PortalScreenCapture::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const std::int64_t intervalNanos =
        HostClock::nanosecondsPerSecond / m_configuration.maximumFramesPerSecond;
    // A new picture with a newer one waiting this close behind it is let
    // go: the newer one took its place on the screen almost at once (and
    // the first picture of a change is never the one let go). So a
    // compositor drawing faster than we record is thinned to about our
    // rate, while pictures that came late together, a frame apart, all go
    // out.
    const std::int64_t closest = intervalNanos * 3 / 4;
    const auto interval = std::chrono::nanoseconds(intervalNanos);
    auto next = Clock::now();
    std::optional<std::int64_t> lastTime;
    std::deque<Pool::Pending> pending;
    while (!stop.stop_requested()) {
        ScreenFrame frame;
        bool ended = false;
        PipeWireScreenStream::End endedBy = PipeWireScreenStream::End::sharingStopped;
        QString detail;
        std::int64_t delay = 0;
        const std::int64_t now = HostClock::now();
        {
            std::lock_guard lock(m_pool->mutex);
            ended = m_pool->ended;
            endedBy = m_pool->endedBy;
            detail = m_pool->endDetail;
            pending.swap(m_pool->pending);
            if (m_pool->latest) {
                frame.bits = m_pool->latestBits;
                frame.storage = m_pool->latest;
                frame.width = m_pool->width;
                frame.height = m_pool->height;
                frame.stride = m_pool->width * 4;
                delay = m_pool->recentDelay(now);
            }
        }
        if (ended) {
            pending.clear();
            if (m_stoppedHandler) {
                if (endedBy == PipeWireScreenStream::End::sharingStopped)
                    m_stoppedHandler(StopCause::endedByUser,
                                     captureText("Screen sharing was stopped from the desktop."));
                else
                    m_stoppedHandler(StopCause::interrupted, interruptionText(detail, true));
            }
            return;
        }
        const auto handOut = [&](ScreenFrame& out, std::int64_t time) {
            out.hostTimeNanos = time;
            lastTime = time;
            if (m_frameHandler)
                m_frameHandler(out);
        };
        if (!pending.empty()) {
            // New pictures, each at the time it was made; after the one
            // before it in any case.
            for (std::size_t i = 0; i < pending.size(); ++i) {
                Pool::Pending& picture = pending[i];
                if (i + 1 < pending.size() && pending[i + 1].time < picture.time + closest)
                    continue;
                ScreenFrame out = frame;
                out.bits = picture.bits;
                out.storage = std::move(picture.holder);
                handOut(out, lastTime ? std::max(picture.time, *lastTime + orderingStep) : picture.time);
            }
            pending.clear();
        } else if (frame.bits) {
            // The newest picture again, since the screen still looks like
            // that: dated behind now by more than new pictures came late
            // lately, so that the next one is later still.
            if (const std::int64_t repeat = now - delay - repeatMargin;
                !lastTime || repeat >= *lastTime + intervalNanos)
                handOut(frame, repeat);
        }
        frame = {};
        next += interval;
        const auto clockNow = Clock::now();
        if (next < clockNow - interval)
            next = clockNow;
        std::unique_lock lock(m_waitMutex);
        m_wait.wait_until(lock, stop, next, [this] {
            std::lock_guard poolLock(m_pool->mutex);
            return m_pool->ended;
        });
    }
}

void PortalScreenCapture::stopCapture() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wait.notify_all();
        m_thread.join();
        m_thread = {};
    }
    // Sharing ends with the recording, so the desktop's "sharing" indicator
    // goes away with it.
    shutDown();
}

void PortalScreenCapture::shutDown() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wait.notify_all();
        m_thread.join();
        m_thread = {};
    }
    if (m_stream) {
        m_stream->disconnect();
        m_stream.reset();
    }
    if (m_portal) {
        m_portal->close();
        m_portal.reset();
    }
    std::shared_ptr<const void> latest;
    std::deque<Pool::Pending> pending;
    {
        std::lock_guard lock(m_pool->mutex);
        latest = std::move(m_pool->latest);
        m_pool->latestBits = nullptr;
        pending.swap(m_pool->pending);
    }
}

} // namespace murlane
