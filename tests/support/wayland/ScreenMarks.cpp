/*
 * Fills a Wayland window with a four-coloured scene, replaces it with a white flash at each mark's
 * time and prints when each flash was handed over, when it was shown and when its beep sounded.
 * run() drives it all on one thread: connect() sets up the window, show() hands over pictures, and
 * dispatchUntil() both keeps time and runs the compositor's events. Feedback events pass through
 * settle() and report() into a queue, which sayWhatIsKnown() empties once the beeps are dated too.
 * Listeners hold pointers to the State and its buffers, so neither may move while the display is
 * connected.
 */
#include "ScreenMarks.h"

#include "SyncBeeps.h"

#include "presentation-time-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>

namespace murlane::testing {

namespace {

// The request that asks for presentation feedback hides the name of the
// object it returns.
using Feedback = struct wp_presentation_feedback;

// One count of nanoseconds, so times can be subtracted and compared directly: 12 s and 5 ns become
// 12'000'000'005.
std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so a sleep cut short by a signal simply starts again without working
// out what is left.
void sleepUntil(std::int64_t time) {
    timespec until{};
    until.tv_sec = time_t(time / 1'000'000'000);
    until.tv_nsec = long(time % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Flushed after each line because stdout into a pipe is buffered in blocks, and a reader waiting
// for "ready" would otherwise not see it in time.
void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// One picture in shared memory the compositor can show.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t bytes = 0;
    // Set when show() hands the picture over, cleared by the compositor's release event; in
    // between the compositor may still read the pixels, so they must not be painted.
    bool busy = false;
};

} // namespace

struct ScreenMarks::State {
    Options options;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    // Stays null when the compositor doesn't offer wp_presentation; flashes are then reported as
    // unsaid.
    wp_presentation* presentation = nullptr;
    std::uint32_t presentationClock = CLOCK_MONOTONIC;

    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_surface* cursorSurface = nullptr;
    // The window's size in pixels, and also the row length fill() counts with, so it must not
    // change once the scene's buffer exists.
    int width = 0;
    int height = 0;
    bool configured = false;
    bool closed = false;

    // The scene stays as it is; flashes are painted into the others, each
    // into one the compositor has let go of. (A deque: its buffers stay
    // where they are, for the release events that find them.)
    Buffer scene;
    std::deque<Buffer> buffers;
    Buffer cursor;
    // Marks whose flash the compositor has not yet said it showed, by the
    // feedback object that will tell: index and hand-over time.
    std::map<Feedback*, std::pair<int, std::int64_t>> pending;
    // Non-null while the scene's first showing is undecided; run() waits for settle() to clear it.
    Feedback* sceneFeedback = nullptr;
    SyncMarks marks;
    // Empty until run() knows the marks' origin. Marks are reported only after that, which is why
    // sayWhatIsKnown() may use it unchecked.
    std::optional<SyncBeeps> beeps;
    // What the compositor said of a flash: shown on the screen (and when),
    // never shown (another picture replaced it first), or nothing.
    enum class Screen { presented, discarded, unsaid };
    static const char* nameOf(Screen screen) {
        switch (screen) {
        case Screen::presented:
            return "presented";
        case Screen::discarded:
            return "discarded";
        case Screen::unsaid:
            break;
        }
        return "unsaid";
    }
    // A mark whose picture is settled but whose line is not yet printed; `shown` is 0 unless the
    // screen's answer is `presented`.
    struct Unsaid {
        int index;
        std::int64_t handedOver;
        Screen screen;
        std::int64_t shown;
    };
    std::deque<Unsaid> unsaid;

    // --- pictures

    bool makeBuffer(Buffer& buffer, int w, int h) {
        const std::size_t stride = std::size_t(w) * 4;
        buffer.bytes = stride * std::size_t(h);
        const int fd = memfd_create("murlane-screen-marks", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(buffer.bytes)) < 0)
            return false;
        void* memory = mmap(nullptr, buffer.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return false;
        }
        buffer.pixels = static_cast<std::uint32_t*>(memory);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(buffer.bytes));
        buffer.buffer = wl_shm_pool_create_buffer(pool, 0, w, h, int(stride), WL_SHM_FORMAT_XRGB8888);
        // The pool and the descriptor can go at once: the wl_buffer keeps the pool's memory alive
        // on the compositor's side, and the mapping outlives the closed descriptor on this one.
        wl_shm_pool_destroy(pool);
        close(fd);
        static const wl_buffer_listener listener = {[](void* data, wl_buffer*) {
            static_cast<Buffer*>(data)->busy = false;
        }};
        wl_buffer_add_listener(buffer.buffer, &listener, &buffer);
        return true;
    }

    // Clips the rectangle to the window, so one that sticks out writes nothing outside the
    // picture. Rows are counted with the window's width, so it fits the scene and the flashes but
    // not the smaller cursor buffer.
    void fill(Buffer& buffer, int x, int y, int w, int h, std::uint32_t rgb) {
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
            std::fill(buffer.pixels + std::ptrdiff_t(row) * width + std::max(0, x),
                      buffer.pixels + std::ptrdiff_t(row) * width + std::min(width, x + w), rgb);
    }

    // The right and lower parts take what halving leaves over, so an odd size has no unpainted
    // edge: a width of 1921 splits into 960 and 961.
    void paintScene(Buffer& buffer) {
        const int halfWidth = width / 2;
        const int halfHeight = height / 2;
        fill(buffer, 0, 0, halfWidth, halfHeight, topLeft);
        fill(buffer, halfWidth, 0, width - halfWidth, halfHeight, topRight);
        fill(buffer, 0, halfHeight, halfWidth, height - halfHeight, bottomLeft);
        fill(buffer, halfWidth, halfHeight, width - halfWidth, height - halfHeight, bottomRight);
    }

    // White all over with a centred square whose grey tells the marks apart; the same value goes
    // into red, green and blue, so a grey of 0x40 becomes 0x404040.
    void paintFlash(Buffer& buffer, int index) {
        fill(buffer, 0, 0, width, height, 0xffffff);
        const std::uint32_t grey = std::uint32_t(SyncMarks::grey(index));
        fill(buffer, (width - counterSide) / 2, (height - counterSide) / 2, counterSide, counterSide,
             grey << 16 | grey << 8 | grey);
    }

    // Reuses the first released flash buffer and adds another only when the compositor still holds
    // them all; null means that no memory could be had. The caller must repaint it, as it still
    // carries an older flash.
    Buffer* freeBuffer() {
        for (Buffer& buffer : buffers) {
            if (!buffer.busy)
                return &buffer;
        }
        buffers.emplace_back();
        Buffer& buffer = buffers.back();
        return makeBuffer(buffer, width, height) ? &buffer : nullptr;
    }

    // Returns the object that will tell what became of this picture, or null without
    // wp_presentation. The scene may be shown again while still busy, because its pixels are never
    // repainted.
    Feedback* show(Buffer& buffer) {
        wl_surface_attach(surface, buffer.buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, width, height);
        buffer.busy = true;
        Feedback* feedback = nullptr;
        if (presentation) {
            // Feedback is asked for before the commit because it applies to the surface's next
            // commit; asked afterwards, it would tell of the following picture.
            feedback = wp_presentation_feedback(presentation, surface);
            static const wp_presentation_feedback_listener listener = {[](void*, Feedback*, wl_output*) {},
                                                                       &State::presented, &State::discarded};
            wp_presentation_feedback_add_listener(feedback, &listener, this);
        }
        wl_surface_commit(surface);
        // Sends the requests now; left in the client's buffer, they would reach the compositor
        // only at the next flush and the flash would come late.
        wl_display_flush(display);
        return feedback;
    }

    static void presented(void* data, Feedback* feedback, std::uint32_t secondsHigh, std::uint32_t secondsLow,
                          std::uint32_t nanoseconds, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {
        auto* s = static_cast<State*>(data);
        // The protocol splits the 64-bit seconds into two halves: high 0 and low 5 with 250
        // nanoseconds make 5'000'000'250.
        const std::int64_t seconds = std::int64_t((std::uint64_t(secondsHigh) << 32) | secondsLow);
        // Times from another clock can't be compared with the hand-over and beep times, so such a
        // flash counts as unsaid even though it was shown.
        if (s->presentationClock == CLOCK_MONOTONIC)
            s->settle(feedback, Screen::presented, seconds * 1'000'000'000 + nanoseconds);
        else
            s->settle(feedback, Screen::unsaid, 0);
    }

    static void discarded(void* data, Feedback* feedback) {
        static_cast<State*>(data)->settle(feedback, Screen::discarded, 0);
    }

    // Ends one feedback object, whichever answer came. Those of the scene are not in `pending`, so
    // they are destroyed without a report.
    void settle(Feedback* feedback, Screen screen, std::int64_t shown) {
        if (feedback == sceneFeedback)
            sceneFeedback = nullptr;
        const auto found = pending.find(feedback);
        if (found != pending.end()) {
            report(found->second.first, found->second.second, screen, shown);
            pending.erase(found);
        }
        wp_presentation_feedback_destroy(feedback);
    }

    void report(int index, std::int64_t handedOver, Screen screen, std::int64_t shown) {
        unsaid.push_back({index, handedOver, screen, shown});
        sayWhatIsKnown();
    }

    // A mark is said once its beep is dated too, half a second after it
    // played (see SyncBeeps), so marks come out a little after their flash.
    void sayWhatIsKnown() {
        // Prints strictly from the front: a mark whose beep is not settled holds back those behind
        // it, so lines keep the order in which the marks were reported.
        while (!unsaid.empty() && beeps->settled(unsaid.front().index)) {
            const Unsaid& mark = unsaid.front();
            say("mark %d flash %lld shown %lld beep %lld screen %s\n", mark.index, (long long)mark.handedOver,
                (long long)mark.shown, (long long)beeps->beepTime(mark.index), nameOf(mark.screen));
            unsaid.pop_front();
        }
    }

    // --- the compositor's globals and events

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* s = static_cast<State*>(data);
        if (!std::strcmp(interface, wl_compositor_interface.name))
            s->compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
        else if (!std::strcmp(interface, wl_shm_interface.name))
            s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (!std::strcmp(interface, xdg_wm_base_interface.name))
            s->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        else if (!std::strcmp(interface, wl_seat_interface.name) && !s->seat)
            s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!std::strcmp(interface, wp_presentation_interface.name))
            s->presentation = static_cast<wp_presentation*>(
                wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    }

    static void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* s = static_cast<State*>(data);
        // Capabilities can be announced more than once; the pointer is fetched only the first
        // time.
        if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !s->pointer) {
            s->pointer = wl_seat_get_pointer(seat);
            // The seat is bound at version 1, so its pointer sends just these five events and the
            // later ones may stay null.
            static const wl_pointer_listener listener = [] {
                wl_pointer_listener events{};
                events.enter = &State::pointerEntered;
                events.leave = [](void*, wl_pointer*, std::uint32_t, wl_surface*) {
                };
                events.motion = [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {
                };
                events.button = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t) {
                };
                events.axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {
                };
                return events;
            }();
            wl_pointer_add_listener(s->pointer, &listener, s);
        }
    }

    static void pointerEntered(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface*, wl_fixed_t,
                               wl_fixed_t) {
        auto* s = static_cast<State*>(data);
        // The compositor accepts a cursor only with the serial of an enter event, so it is set
        // anew at each entry. The window gets its first picture after connect() has made the
        // cursor surface, so that surface exists by then.
        wl_pointer_set_cursor(pointer, serial, s->cursorSurface, 0, 0);
    }

    bool connect() {
        display = wl_display_connect(nullptr);
        if (!display) {
            std::fprintf(stderr, "no Wayland display\n");
            return false;
        }
        registry = wl_display_get_registry(display);
        static const wl_registry_listener registryListener = {&State::global,
                                                              [](void*, wl_registry*, std::uint32_t) {
                                                              }};
        wl_registry_add_listener(registry, &registryListener, this);
        // Returns once the compositor has answered everything sent so far, so all its globals have
        // been through global() by the next line.
        wl_display_roundtrip(display);
        if (!compositor || !shm || !shell) {
            std::fprintf(stderr, "the compositor offers no xdg-shell window in shared memory\n");
            return false;
        }
        // The clock is announced once, after the bind. The listener must be in place before events
        // are next dispatched, or the announcement is dropped and the default clock stays.
        if (presentation) {
            static const wp_presentation_listener presentationListener = {
                [](void* data, wp_presentation*, std::uint32_t clock) {
                    static_cast<State*>(data)->presentationClock = clock;
                }};
            wp_presentation_add_listener(presentation, &presentationListener, this);
        }
        static const xdg_wm_base_listener shellListener = {
            [](void*, xdg_wm_base* base, std::uint32_t serial) {
                // An unanswered ping lets the compositor take the window for hung.
                xdg_wm_base_pong(base, serial);
            }};
        xdg_wm_base_add_listener(shell, &shellListener, this);
        if (seat) {
            static const wl_seat_listener seatListener = {&State::seatCapabilities,
                                                          [](void*, wl_seat*, const char*) {
                                                          }};
            wl_seat_add_listener(seat, &seatListener, this);
        }

        surface = wl_compositor_create_surface(compositor);
        shellSurface = xdg_wm_base_get_xdg_surface(shell, surface);
        static const xdg_surface_listener surfaceListener = {
            [](void* data, xdg_surface* shellSurface, std::uint32_t serial) {
                xdg_surface_ack_configure(shellSurface, serial);
                static_cast<State*>(data)->configured = true;
            }};
        xdg_surface_add_listener(shellSurface, &surfaceListener, this);
        toplevel = xdg_surface_get_toplevel(shellSurface);
        static const xdg_toplevel_listener toplevelListener = [] {
            xdg_toplevel_listener events{};
            events.configure = [](void* data, xdg_toplevel*, std::int32_t w, std::int32_t h, wl_array*) {
                auto* s = static_cast<State*>(data);
                // A size of 0 leaves the choice to the client. Once the scene has its buffer,
                // later sizes are ignored, because the buffers are laid out for the first one.
                if (w > 0 && h > 0 && !s->scene.buffer) {
                    s->width = w;
                    s->height = h;
                }
            };
            events.close = [](void* data, xdg_toplevel*) {
                static_cast<State*>(data)->closed = true;
            };
            return events;
        }();
        xdg_toplevel_add_listener(toplevel, &toplevelListener, this);
        xdg_toplevel_set_title(toplevel, "Murlane screen marks");
        xdg_toplevel_set_app_id(toplevel, "murlane-screen-marks");
        xdg_toplevel_set_fullscreen(toplevel, nullptr);
        // This commit carries no picture on purpose: xdg-shell wants an empty first commit, then a
        // configure event and its acknowledgement, before a buffer may be attached.
        wl_surface_commit(surface);
        while (!configured && !closed) {
            if (wl_display_dispatch(display) < 0)
                return false;
        }
        if (width <= 0 || height <= 0) {
            width = 1920;
            height = 1080;
        }

        cursorSurface = wl_compositor_create_surface(compositor);
        if (!makeBuffer(cursor, pointerSide, pointerSide))
            return false;
        std::fill(cursor.pixels, cursor.pixels + pointerSide * pointerSide, pointerColour);
        wl_surface_attach(cursorSurface, cursor.buffer, 0, 0);
        wl_surface_damage_buffer(cursorSurface, 0, 0, pointerSide, pointerSide);
        wl_surface_commit(cursorSurface);
        say("size %d %d\n", width, height);
        return true;
    }

    // Runs the compositor's events until `deadline`.
    bool dispatchUntil(std::int64_t deadline) {
        while (!closed) {
            const std::int64_t left = deadline - monotonicNow();
            if (left <= 0)
                return true;
            // Reading can be announced only while no events are queued, so those are run first.
            // Each successful announcement must end in a read or a cancel.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
            }
            wl_display_flush(display);
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            // Waking a little early and sleeping the rest keeps a flash on
            // time better than poll's millisecond.
            const int milliseconds = int(std::max<std::int64_t>(0, left / 1'000'000 - 2));
            if (poll(&fd, 1, milliseconds) > 0) {
                if (wl_display_read_events(display) < 0)
                    return false;
            } else {
                wl_display_cancel_read(display);
                if (milliseconds == 0) {
                    sleepUntil(deadline);
                    return true;
                }
            }
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return false;
    }
};

ScreenMarks::ScreenMarks(Options options)
    : m_state(std::make_unique<State>()) {
    m_state->options = std::move(options);
}

// Without a display nothing was made. Otherwise the buffers go before the disconnect, since
// destroying them needs the connection; the null checks cover buffers never made or made only in
// part.
ScreenMarks::~ScreenMarks() {
    State& s = *m_state;
    if (!s.display)
        return;
    const auto release = [](Buffer& buffer) {
        if (buffer.buffer)
            wl_buffer_destroy(buffer.buffer);
        if (buffer.pixels)
            munmap(buffer.pixels, buffer.bytes);
    };
    for (Buffer& buffer : s.buffers)
        release(buffer);
    release(s.scene);
    release(s.cursor);
    wl_display_disconnect(s.display);
}

int ScreenMarks::run() {
    State& s = *m_state;
    if (!s.connect())
        return 1;

    // The scene first; the marks count from when it is on screen.
    if (!s.makeBuffer(s.scene, s.width, s.height))
        return 1;
    s.paintScene(s.scene);
    s.sceneFeedback = s.show(s.scene);
    // Being discarded ends the wait as well as being presented; without wp_presentation there is
    // no feedback and it is skipped.
    while (!s.closed && s.sceneFeedback) {
        if (wl_display_dispatch(s.display) < 0)
            return 1;
    }
    say("ready\n");

    // Taken only now so that the wait for the scene doesn't eat into the first marks; the beeps
    // get the same origin and so share the flashes' timeline.
    s.marks.origin = monotonicNow();
    s.marks.period = std::int64_t(s.options.periodMilliseconds) * 1'000'000;
    s.marks.flash = std::int64_t(s.options.flashMilliseconds) * 1'000'000;
    const std::int64_t end = s.marks.origin + std::int64_t(s.options.seconds * 1e9);
    s.beeps.emplace(s.options.sink, s.marks);
    if (!s.beeps->start())
        return 1;

    for (int index = 0; !s.closed && !s.beeps->failed(); ++index) {
        const std::int64_t flashAt = s.marks.markTime(index);
        // A flash that can't finish in time is not begun: with 100 ms flashes and an end at 3000
        // ms, a mark at 2900 ms is still shown, one at 2901 ms is not.
        if (flashAt + s.marks.flash > end)
            break;
        if (!s.dispatchUntil(flashAt))
            break;
        Buffer* flash = s.freeBuffer();
        if (!flash)
            break;
        s.paintFlash(*flash, index);
        Feedback* feedback = s.show(*flash);
        const std::int64_t handedOver = monotonicNow();
        // Entering it after the commit is early enough, because feedback arrives only while events
        // are dispatched, which happens next in dispatchUntil().
        if (feedback)
            s.pending[feedback] = {index, handedOver};
        // Counted from the due time and not from the hand-over, so a late flash is shorter but the
        // marks after it don't shift.
        if (!s.dispatchUntil(flashAt + s.marks.flash))
            break;
        if (!feedback)
            s.report(index, handedOver, State::Screen::unsaid, 0);
        // Brings the scene back to end the flash; the feedback this asks for is dropped by
        // settle().
        s.show(s.scene);
        s.sayWhatIsKnown();
    }
    // Keeps running events up to the end, so answers to the last flashes can still come in before
    // the final lines are printed.
    s.dispatchUntil(end);
    s.beeps->stop();
    s.sayWhatIsKnown();
    say("done\n");
    return s.beeps->failed() ? 1 : 0;
}

} // namespace murlane::testing
