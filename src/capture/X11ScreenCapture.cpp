#include "capture/X11ScreenCapture.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/HostClock.h"
#include "capture/OwnWindowRegistry.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace murlane {

namespace {

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Premultiplied ARGB over BGRA, clipped to the frame.
void drawCursor(std::uint8_t* bits, int stride, int frameWidth, int frameHeight, const std::uint32_t* image,
                int imageWidth, int imageHeight, int left, int top) {
    const int x0 = std::max(0, -left);
    const int y0 = std::max(0, -top);
    const int x1 = std::min(imageWidth, frameWidth - left);
    const int y1 = std::min(imageHeight, frameHeight - top);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = bits + std::ptrdiff_t(top + y) * stride;
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = image[std::ptrdiff_t(y) * imageWidth + x];
            const std::uint32_t a = p >> 24;
            if (a == 0)
                continue;
            std::uint8_t* d = row + std::ptrdiff_t(left + x) * 4;
            const std::uint32_t inverse = 255 - a;
            d[0] = std::uint8_t(std::min<std::uint32_t>(255, (p & 0xff) + (d[0] * inverse + 127) / 255));
            d[1] =
                std::uint8_t(std::min<std::uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * inverse + 127) / 255));
            d[2] =
                std::uint8_t(std::min<std::uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * inverse + 127) / 255));
        }
    }
}

// Rows [top, bottom) of `rows` widened to whole multiples of the frame's row
// alignment (the last one may end at the bottom edge), sorted and merged.
std::vector<RowRange> normalised(std::vector<RowRange> rows, int height) {
    constexpr int alignment = ScreenFrame::rowAlignment;
    for (RowRange& range : rows) {
        range.top = std::max(0, range.top) / alignment * alignment;
        range.bottom = std::min(height, (std::max(range.bottom, 0) + alignment - 1) / alignment * alignment);
    }
    std::sort(rows.begin(), rows.end(), [](const RowRange& a, const RowRange& b) { return a.top < b.top; });
    std::vector<RowRange> merged;
    for (const RowRange& range : rows) {
        if (range.bottom <= range.top)
            continue;
        if (!merged.empty() && range.top <= merged.back().bottom)
            merged.back().bottom = std::max(merged.back().bottom, range.bottom);
        else
            merged.push_back(range);
    }
    return merged;
}

bool overlaps(const std::vector<RowRange>& rows, int top, int bottom) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const RowRange& range) { return range.top < bottom && top < range.bottom; });
}

void fillArea(std::uint8_t* bits, int stride, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bits + std::ptrdiff_t(y) * stride);
        std::fill(row + area.left(), row + area.right() + 1, 0xff000000u);
    }
}

} // namespace

// Everything a frame may still point into once the capture has stopped: the
// connection that owns the shared-memory segments and the buffers themselves.
struct X11ScreenCapture::Shared {
    struct Buffer {
        std::uint8_t* bits = nullptr;
        std::size_t size = 0;
        int shmId = -1;
        std::uint32_t segment = 0;
    };

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    bool sharedMemory = false;
    bool cursorExtension = false;
    bool damageExtension = false;
    // What changed on the root since the last look, and the region it is
    // read out through; 0 while no one asked for changes.
    std::uint32_t damage = 0;
    std::uint32_t damagedRegion = 0;

    std::mutex mutex;
    std::vector<Buffer> buffers;
    std::vector<int> freeBuffers;

    ~Shared() {
        releaseBuffers();
        if (connection)
            xcb_disconnect(connection);
    }

    void releaseBuffers() {
        for (Buffer& buffer : buffers) {
            if (buffer.shmId >= 0) {
                xcb_shm_detach(connection, buffer.segment);
                shmdt(buffer.bits);
            } else {
                std::free(buffer.bits);
            }
        }
        if (connection)
            xcb_flush(connection);
        buffers.clear();
        freeBuffers.clear();
    }

    int takeBuffer() {
        std::lock_guard lock(mutex);
        if (freeBuffers.empty())
            return -1;
        const int index = freeBuffers.back();
        freeBuffers.pop_back();
        return index;
    }

    void giveBack(int index) {
        std::lock_guard lock(mutex);
        freeBuffers.push_back(index);
    }
};

X11ScreenCapture::X11ScreenCapture(const QByteArray& displayName)
    : m_shared(std::make_shared<Shared>()) {
    QByteArray name = displayName;
    if (name.isEmpty()) {
        name = qgetenv("DISPLAY");
        if (name.isEmpty()) {
            if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                throw CaptureDeviceError(
                    CaptureDeviceError::Kind::noSession,
                    QStringLiteral("Screen recording needs an X11 display, and this Wayland "
                                   "session offers none (DISPLAY is not set)."));
            throw CaptureDeviceError(CaptureDeviceError::Kind::noSession,
                                     QStringLiteral("Screen recording needs an X11 display, and none is set "
                                                    "(DISPLAY is empty)."));
        }
    }

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::connectionFailed,
            QStringLiteral("Could not connect to the X display \"%1\".").arg(QString::fromLocal8Bit(name)));
    }
    m_shared->connection = connection;

    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw CaptureDeviceError(CaptureDeviceError::Kind::noDisplay,
                                 QStringLiteral("No display found to record."));
    const xcb_screen_t* screen = screens.data;
    m_shared->root = screen->root;
    m_shared->screenWidth = screen->width_in_pixels;
    m_shared->screenHeight = screen->height_in_pixels;

    // Frames are read as 32-bit little-endian pixels; anything else would
    // need a conversion we do not carry.
    bool fourBytePixels = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth && formats.data->bits_per_pixel == 32)
            fourBytePixels = true;
    }
    if (!fourBytePixels || screen->root_depth < 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 QStringLiteral("The X display uses a pixel format that cannot be recorded "
                                                "(depth %1).")
                                     .arg(screen->root_depth));

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm && shm->present) {
        Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        m_shared->sharedMemory = version != nullptr;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
        m_shared->cursorExtension = version != nullptr;
    }
    // Regions come from XFixes 2 and later, which the version asked for above covers.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (damage && damage->present && m_shared->cursorExtension) {
        Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        m_shared->damageExtension = version != nullptr;
    }
}

X11ScreenCapture::~X11ScreenCapture() {
    stopCapture();
}

bool X11ScreenCapture::hasSharedMemory() const {
    return m_shared->sharedMemory;
}

std::vector<CaptureDisplay> X11ScreenCapture::displays() {
    xcb_connection_t* c = m_shared->connection;
    std::vector<CaptureDisplay> result;

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    bool monitorsKnown = false;
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            Reply<xcb_randr_get_monitors_reply_t> monitors(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, m_shared->root, 1), nullptr));
            if (monitors) {
                monitorsKnown = true;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* info = it.data;
                    CaptureDisplay display;
                    // The first output is what the desktop's screen objects
                    // are built from; a monitor without one keeps its name.
                    display.id = xcb_randr_monitor_info_outputs_length(info) > 0
                                     ? xcb_randr_monitor_info_outputs(info)[0]
                                     : info->name;
                    display.x = info->x;
                    display.y = info->y;
                    display.width = info->width;
                    display.height = info->height;
                    display.primary = info->primary;
                    Reply<xcb_get_atom_name_reply_t> atom(
                        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
                    if (atom)
                        display.name = QString::fromUtf8(xcb_get_atom_name_name(atom.get()),
                                                         xcb_get_atom_name_name_length(atom.get()));
                    if (display.width > 0 && display.height > 0)
                        result.push_back(display);
                }
            }
        }
    }
    if (!monitorsKnown) {
        // A server without RandR 1.5 is one big screen.
        CaptureDisplay display;
        display.id = m_shared->root;
        display.name = QStringLiteral("screen");
        display.width = m_shared->screenWidth;
        display.height = m_shared->screenHeight;
        display.primary = true;
        result.push_back(display);
    }
    std::stable_sort(result.begin(), result.end(), [](const CaptureDisplay& a, const CaptureDisplay& b) {
        return a.primary && !b.primary;
    });
    return result;
}

std::vector<QRect> X11ScreenCapture::ownWindowAreas(bool strict) {
    std::vector<QRect> areas;
    if (!m_configuration.ownWindows)
        return areas;
    const OwnWindowRegistry::Snapshot snapshot = m_configuration.ownWindows->snapshot();
    areas = snapshot.areas;

    xcb_connection_t* c = m_shared->connection;
    // A shaped window (the recording border: a thin ring over the whole
    // monitor) covers only its shape; painting over its bounds would black
    // out everything the ring encloses.
    const xcb_query_extension_reply_t* shapeExtension = xcb_get_extension_data(c, &xcb_shape_id);
    const bool shapes = shapeExtension && shapeExtension->present;
    struct Pending {
        std::uint32_t window;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_window_attributes_cookie_t attributes;
        std::optional<xcb_shape_get_rectangles_cookie_t> shape;
    };
    std::vector<Pending> pending;
    pending.reserve(snapshot.windows.size());
    for (std::uint32_t window : snapshot.windows)
        pending.push_back({window, xcb_get_geometry(c, window),
                           xcb_translate_coordinates(c, window, m_shared->root, 0, 0),
                           xcb_get_window_attributes(c, window),
                           shapes ? std::optional(xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING))
                                  : std::nullopt});
    for (const Pending& p : pending) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, &error));
        std::free(error);
        error = nullptr;
        Reply<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(c, p.position, &error));
        std::free(error);
        error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, p.attributes, &error));
        std::free(error);
        error = nullptr;
        Reply<xcb_shape_get_rectangles_reply_t> shape(
            p.shape ? xcb_shape_get_rectangles_reply(c, *p.shape, &error) : nullptr);
        std::free(error);
        if (!geometry || !position || !attributes) {
            if (strict)
                throw CaptureDeviceError(
                    CaptureDeviceError::Kind::ownWindowsNotExcludable,
                    QStringLiteral("Murlane could not safely exclude its controls from the call recording."));
            // A window that vanished mid-recording covers nothing any more.
            continue;
        }
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The bounding shape is given from the window's inner corner; an
        // unshaped window answers with its bounds, border included. Without
        // an answer the whole bounds are covered, which hides too much rather
        // than too little.
        if (shape) {
            const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape.get());
            const int count = xcb_shape_get_rectangles_rectangles_length(shape.get());
            for (int i = 0; i < count; ++i)
                areas.emplace_back(position->dst_x + rectangles[i].x, position->dst_y + rectangles[i].y,
                                   rectangles[i].width, rectangles[i].height);
            continue;
        }
        const int border = geometry->border_width;
        areas.emplace_back(position->dst_x - border, position->dst_y - border, geometry->width + 2 * border,
                           geometry->height + 2 * border);
    }
    return areas;
}

void X11ScreenCapture::configure(const ScreenCaptureConfiguration& configuration) {
    if (m_thread.joinable())
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 QStringLiteral("The screen capture is already running."));
    if (!configuration.ownWindows)
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::ownWindowsNotExcludable,
            QStringLiteral("Murlane could not safely exclude its controls from the call recording."));

    const QRect area = captureArea(configuration);
    m_configuration = configuration;
    m_configuration.width = area.width();
    m_configuration.height = area.height();
    m_area = area;
    ownWindowAreas(true);

    allocateBuffers(std::max(1, configuration.queueDepth));
    warmUpBuffers();
    m_hasCursor = configuration.showsCursor && m_shared->cursorExtension;
    m_changesOnly = configuration.changesOnly && m_shared->damageExtension;
    m_sentPicture = false;
    if (m_changesOnly)
        watchDamage();
    m_configured = true;
}

QRect X11ScreenCapture::captureArea(const ScreenCaptureConfiguration& configuration) {
    const std::vector<CaptureDisplay> all = displays();
    const auto display = std::find_if(
        all.begin(), all.end(), [&](const CaptureDisplay& d) { return d.id == configuration.displayId; });
    if (display == all.end())
        throw CaptureDeviceError(CaptureDeviceError::Kind::noDisplay,
                                 QStringLiteral("No display found to record."));

    const int width = std::min(configuration.width, display->width);
    const int height = std::min(configuration.height, display->height);
    QRect area(display->x, display->y, width, height);
    area &= QRect(0, 0, m_shared->screenWidth, m_shared->screenHeight);
    if (area.width() < 1 || area.height() < 1 || configuration.maximumFramesPerSecond < 1)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 QStringLiteral("The selected display area cannot be captured."));
    return area;
}

// The ring of buffers the frames travel in: shared memory where the server
// takes it, else memory of our own that plain GetImage replies are copied into.
void X11ScreenCapture::allocateBuffers(int depth) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->freeBuffers.size() != m_shared->buffers.size())
            throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                     QStringLiteral("The screen capture still has frames in use."));
    }
    m_shared->releaseBuffers();
    const std::size_t size = std::size_t(m_area.width()) * std::size_t(m_area.height()) * 4;
    xcb_connection_t* c = m_shared->connection;
    for (int i = 0; i < depth; ++i) {
        Shared::Buffer buffer;
        buffer.size = size;
        if (m_shared->sharedMemory) {
            buffer.shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
            void* address = buffer.shmId >= 0 ? shmat(buffer.shmId, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (address == reinterpret_cast<void*>(-1)) {
                if (buffer.shmId >= 0)
                    shmctl(buffer.shmId, IPC_RMID, nullptr);
                m_shared->sharedMemory = false;
                buffer.shmId = -1;
            } else {
                buffer.bits = static_cast<std::uint8_t*>(address);
                // Every page is ours before the server writes it (see warmUpBuffers()).
                std::memset(address, 0, size);
                buffer.segment = xcb_generate_id(c);
                xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_shm_attach_checked(c, buffer.segment, buffer.shmId, 0));
                // Once the server holds it, the segment disappears with the
                // last attachment, even if we crash.
                shmctl(buffer.shmId, IPC_RMID, nullptr);
                if (error) {
                    std::free(error);
                    shmdt(buffer.bits);
                    buffer.bits = nullptr;
                    buffer.shmId = -1;
                    m_shared->sharedMemory = false;
                }
            }
        }
        if (!buffer.bits) {
            buffer.bits = static_cast<std::uint8_t*>(std::malloc(size));
            if (!buffer.bits)
                throw CaptureDeviceError(
                    CaptureDeviceError::Kind::outputUnavailable,
                    QStringLiteral("There is not enough memory to capture the display."));
        }
        m_shared->buffers.push_back(buffer);
        m_shared->freeBuffers.push_back(i);
    }
}

// The first write to each page of a fresh segment faults, in the server
// and in us: the first grab into each buffer took 30 to 50 ms instead of
// 1, so the first frames of a recording came late, each into another
// fresh buffer while the one before was still being converted, and some
// moments were lost. Every page is touched now, before any frame is due:
// we wrote the segments (allocateBuffers()), so the server's faults find
// the pages there, and the server fills each once.
void X11ScreenCapture::warmUpBuffers() {
    xcb_connection_t* c = m_shared->connection;
    std::vector<xcb_shm_get_image_cookie_t> warmUps;
    for (const Shared::Buffer& buffer : m_shared->buffers) {
        if (buffer.shmId >= 0)
            warmUps.push_back(xcb_shm_get_image(c, m_shared->root, std::int16_t(m_area.x()),
                                                std::int16_t(m_area.y()), std::uint16_t(m_area.width()),
                                                std::uint16_t(m_area.height()), ~0u,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, buffer.segment, 0));
    }
    for (const xcb_shm_get_image_cookie_t& warmUp : warmUps)
        std::free(xcb_shm_get_image_reply(c, warmUp, nullptr));
}

void X11ScreenCapture::watchDamage() {
    if (m_shared->damage)
        return;
    // Reported only as "something changed", once per look: the region
    // itself is read when a frame is due, not event by event.
    xcb_connection_t* c = m_shared->connection;
    m_shared->damage = xcb_generate_id(c);
    m_shared->damagedRegion = xcb_generate_id(c);
    xcb_damage_create(c, m_shared->damage, m_shared->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_xfixes_create_region(c, m_shared->damagedRegion, 0, nullptr);
    xcb_flush(c);
}

void X11ScreenCapture::requestFullPicture() {
    m_fullPictureRequested = true;
}

void X11ScreenCapture::setFrameHandler(FrameHandler handler) {
    m_frameHandler = std::move(handler);
}

void X11ScreenCapture::setStoppedHandler(StoppedHandler handler) {
    m_stoppedHandler = std::move(handler);
}

void X11ScreenCapture::startCapture() {
    if (!m_configured)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 QStringLiteral("The screen capture was started before it was configured."));
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void X11ScreenCapture::stopCapture() {
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wait.notify_all();
    m_thread.join();
    m_thread = {};
}

void X11ScreenCapture::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / m_configuration.maximumFramesPerSecond);
    auto next = Clock::now();
    std::int64_t failures = 0;
    m_pace = {};
    while (!stop.stop_requested()) {
        const auto started = Clock::now();
        if (!grab(failures)) {
            if (m_stoppedHandler)
                m_stoppedHandler(StopCause::failed,
                                 QStringLiteral("The X display stopped answering the screen capture."));
            break;
        }
        const auto now = Clock::now();
        m_pace.longestGrab = std::max(m_pace.longestGrab, now - started);
        next += interval;
        // After a stall, carry on from now instead of grabbing a burst.
        if (next < now - interval) {
            m_pace.missedIntervals += (now - next) / interval;
            next = now;
        }
        std::unique_lock lock(m_waitMutex);
        m_wait.wait_until(lock, stop, next, [] { return false; });
    }
    // Where pictures of a recording went missing: the consumer holding every
    // buffer (the converter or the encoder behind), or this thread coming
    // late (a grab the server was slow to answer, or no core to run on).
    qCDebug(lcCapture).nospace() << "X11 capture: " << m_pace.grabbed << " pictures, " << m_pace.withoutBuffer
                                 << " skipped with every buffer in use, " << m_pace.missedIntervals
                                 << " frame intervals missed coming late, longest grab "
                                 << std::chrono::duration<double, std::milli>(m_pace.longestGrab).count()
                                 << " ms";
}

std::vector<RowRange> X11ScreenCapture::changedRows(const std::vector<QRect>& damaged, const QRect& cursor,
                                                    std::uint32_t cursorSerial,
                                                    const std::vector<QRect>& covered,
                                                    std::vector<QRect>& areas) {
    const QRect frame(0, 0, m_area.width(), m_area.height());
    std::vector<RowRange> rows;
    areas.clear();
    const auto add = [&](QRect area) {
        area &= frame;
        if (area.isEmpty())
            return;
        rows.push_back({area.top(), area.bottom() + 1});
        areas.push_back(area);
    };
    for (const QRect& area : damaged)
        add(area);
    // The pointer is drawn by us, not the server: where it was must be grabbed
    // clean again and where it is now drawn in.
    if (cursor != m_lastCursor || cursorSerial != m_lastCursorSerial) {
        add(m_lastCursor);
        add(cursor);
    }
    if (covered != m_lastCovered) {
        for (const QRect& area : m_lastCovered)
            add(area);
        for (const QRect& area : covered)
            add(area);
    }
    rows = normalised(std::move(rows), frame.height());
    // A pointer is drawn over fresh pixels only: drawn twice it would darken
    // its own shadow. Rows it shares with a change take all of its rows;
    // drawn again where it was, it changes nothing there.
    const QRect pointer = cursor & frame;
    if (!pointer.isEmpty() && overlaps(rows, pointer.top(), pointer.bottom() + 1)) {
        rows.push_back({pointer.top(), pointer.bottom() + 1});
        rows = normalised(std::move(rows), frame.height());
    }
    return rows;
}

// One picture on its way from the server: which buffer it goes into, which
// rows are asked for, and what the pointer and the own windows looked like.
struct X11ScreenCapture::Grab {
    struct Rows {
        RowRange rows;
        xcb_shm_get_image_cookie_t shm{};
        xcb_get_image_cookie_t plain{};
    };

    int index = -1;
    Shared::Buffer* buffer = nullptr;
    std::int64_t taken = 0;
    bool whole = false;
    std::vector<RowRange> rows;
    std::vector<QRect> areas; // with changes: the parts of the rows that changed
    std::vector<Rows> requested;
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
    xcb_xfixes_fetch_region_cookie_t damageCookie{};
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursorImage;
    QRect cursor;
    std::uint32_t cursorSerial = 0;
    std::vector<QRect> covered;
};

bool X11ScreenCapture::grab(std::int64_t& failureCount) {
    xcb_connection_t* c = m_shared->connection;
    if (xcb_connection_has_error(c))
        return false;
    Grab picture;
    picture.index = m_shared->takeBuffer();
    if (picture.index < 0) {
        ++m_pace.withoutBuffer;
        return true; // every buffer is still with the consumer: skip this picture
    }
    picture.buffer = &m_shared->buffers[std::size_t(picture.index)];
    const bool changes = m_changesOnly;
    const bool requested = m_fullPictureRequested.exchange(false);
    picture.whole = !changes || !m_sentPicture || requested;

    // Damage reports only say "look again" (what changed is read below), and
    // errors of requests whose replies we did not wait for end up here too.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);

    // The picture (or, for changes, what changed), the pointer and the own
    // windows' places are asked for in one go, so the answers describe the
    // same moment. The damage is taken before the grab: whatever changes
    // after it is reported next time.
    picture.taken = HostClock::now();
    if (picture.whole)
        picture.rows.push_back({0, m_area.height()});
    if (changes) {
        xcb_damage_subtract(c, m_shared->damage, XCB_NONE, m_shared->damagedRegion);
        picture.damageCookie = xcb_xfixes_fetch_region(c, m_shared->damagedRegion);
    }
    if (picture.whole)
        requestRows(picture);
    if (m_hasCursor)
        picture.cursorCookie = xcb_xfixes_get_cursor_image(c);
    picture.covered = ownWindowAreas(false);
    for (QRect& area : picture.covered)
        area.translate(-m_area.topLeft());
    readPointer(picture);
    if (changes && !picture.whole) {
        readDamage(picture);
        requestRows(picture);
    } else if (changes) {
        // The picture is whole; the damage up to it is done with.
        std::free(xcb_xfixes_fetch_region_reply(c, picture.damageCookie, nullptr));
    }

    if (!awaitRows(picture)) {
        m_shared->giveBack(picture.index);
        // What the damage said is gone with this grab; the next frame is
        // whole so nothing that changed is missed.
        if (changes)
            m_fullPictureRequested = true;
        // A single refused grab (a mode switch, say) is not the end; a server
        // that keeps refusing is.
        return !xcb_connection_has_error(c) && ++failureCount < 30;
    }
    failureCount = 0;
    ++m_pace.grabbed;
    paintOver(picture);
    handOut(std::move(picture), changes);
    return true;
}

void X11ScreenCapture::requestRows(Grab& grab) {
    xcb_connection_t* c = m_shared->connection;
    const int width = m_area.width();
    const std::uint32_t stride = std::uint32_t(width) * 4;
    for (const RowRange& range : grab.rows) {
        Grab::Rows request{range};
        const auto y = std::int16_t(m_area.y() + range.top);
        const auto h = std::uint16_t(range.bottom - range.top);
        if (grab.buffer->shmId >= 0)
            request.shm = xcb_shm_get_image(c, m_shared->root, std::int16_t(m_area.x()), y,
                                            std::uint16_t(width), h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            grab.buffer->segment, std::uint32_t(range.top) * stride);
        else
            request.plain = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shared->root,
                                          std::int16_t(m_area.x()), y, std::uint16_t(width), h, ~0u);
        grab.requested.push_back(request);
    }
}

void X11ScreenCapture::readPointer(Grab& grab) {
    if (!m_hasCursor)
        return;
    grab.cursorImage.reset(
        xcb_xfixes_get_cursor_image_reply(m_shared->connection, grab.cursorCookie, nullptr));
    if (!grab.cursorImage)
        return;
    const xcb_xfixes_get_cursor_image_reply_t& image = *grab.cursorImage;
    grab.cursor = QRect(image.x - image.xhot - m_area.x(), image.y - image.yhot - m_area.y(), image.width,
                        image.height);
    grab.cursorSerial = image.cursor_serial;
}

// The rows that changed since the last frame, from the server's damage, the
// pointer and the own windows.
void X11ScreenCapture::readDamage(Grab& grab) {
    Reply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(m_shared->connection, grab.damageCookie, nullptr));
    std::vector<QRect> damaged;
    if (region) {
        const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
        damaged.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            damaged.emplace_back(rectangles[i].x - m_area.x(), rectangles[i].y - m_area.y(),
                                 rectangles[i].width, rectangles[i].height);
    } else {
        // Not knowing what changed, everything did.
        damaged.emplace_back(0, 0, m_area.width(), m_area.height());
    }
    grab.rows = changedRows(damaged, grab.cursor, grab.cursorSerial, grab.covered, grab.areas);
}

bool X11ScreenCapture::awaitRows(Grab& grab) {
    xcb_connection_t* c = m_shared->connection;
    const std::size_t stride = std::size_t(m_area.width()) * 4;
    bool ok = true;
    for (const Grab::Rows& request : grab.requested) {
        const std::size_t offset = std::size_t(request.rows.top) * stride;
        const std::size_t size = std::size_t(request.rows.bottom - request.rows.top) * stride;
        if (grab.buffer->shmId >= 0) {
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, request.shm, nullptr));
            ok = ok && reply != nullptr;
        } else {
            Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, request.plain, nullptr));
            if (reply && std::size_t(xcb_get_image_data_length(reply.get())) >= size)
                std::memcpy(grab.buffer->bits + offset, xcb_get_image_data(reply.get()), size);
            else
                ok = false;
        }
    }
    return ok;
}

// The pointer drawn in and the own windows painted over, in the rows grabbed.
void X11ScreenCapture::paintOver(Grab& grab) {
    const int width = m_area.width();
    const int height = m_area.height();
    const int stride = width * 4;
    std::uint8_t* bits = grab.buffer->bits;
    const QRect pointer = grab.cursor & QRect(0, 0, width, height);
    if (grab.cursorImage && !pointer.isEmpty() && overlaps(grab.rows, pointer.top(), pointer.bottom() + 1))
        drawCursor(bits, stride, width, height,
                   xcb_xfixes_get_cursor_image_cursor_image(grab.cursorImage.get()), grab.cursorImage->width,
                   grab.cursorImage->height, grab.cursor.left(), grab.cursor.top());
    for (const RowRange& range : grab.rows) {
        const QRect band(0, range.top, width, range.bottom - range.top);
        for (const QRect& area : grab.covered) {
            const QRect part = area & band;
            if (!part.isEmpty())
                fillArea(bits, stride, part);
        }
    }
}

void X11ScreenCapture::handOut(Grab grab, bool changes) {
    if (changes) {
        m_sentPicture = true;
        m_lastCursor = grab.cursor;
        m_lastCursorSerial = grab.cursorSerial;
        m_lastCovered = std::move(grab.covered);
    }
    ScreenFrame frame;
    frame.bits = grab.buffer->bits;
    frame.stride = m_area.width() * 4;
    frame.width = m_area.width();
    frame.height = m_area.height();
    frame.hostTimeNanos = grab.taken;
    if (changes && !grab.whole) {
        frame.changedRows = std::move(grab.rows);
        frame.changedAreas = std::move(grab.areas);
    }
    std::shared_ptr<Shared> shared = m_shared;
    const int index = grab.index;
    frame.storage =
        std::shared_ptr<const void>(frame.bits, [shared, index](const void*) { shared->giveBack(index); });
    if (m_frameHandler)
        m_frameHandler(frame);
}

} // namespace murlane
