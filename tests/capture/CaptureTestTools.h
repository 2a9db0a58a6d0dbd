#pragma once

// Real sources of known pictures and sounds for the capture suites: X
// windows of solid colour, tones played into the test sound server, and the
// measurement of one frequency in a recording.

#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryFile>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace murlane::testing {

// A plain X client that paints rectangles of solid colour on the display, so
// a grab has something known to show.
class Painter {
public:
    Painter() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~Painter() { xcb_disconnect(m_connection); }

    // An unmanaged window filled with `rgb`, mapped and drawn.
    std::uint32_t window(QRect area, std::uint32_t rgb) {
        const xcb_window_t id = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {rgb, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_screen->root, std::int16_t(area.x()),
                          std::int16_t(area.y()), std::uint16_t(area.width()), std::uint16_t(area.height()),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, id);
        sync();
        return id;
    }
    // Cuts a window down to `parts` (in the window's own coordinates), as a
    // shaped window such as the recording border is.
    void shape(std::uint32_t id, const std::vector<QRect>& parts) {
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& part : parts)
            rectangles.push_back({std::int16_t(part.x()), std::int16_t(part.y()), std::uint16_t(part.width()),
                                  std::uint16_t(part.height())});
        xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, std::uint32_t(rectangles.size()),
                             rectangles.data());
        sync();
    }
    void destroy(std::uint32_t id) {
        xcb_destroy_window(m_connection, id);
        sync();
    }
    // Paints `area` of a window (in its own coordinates) in `rgb`.
    void fill(std::uint32_t id, QRect area, std::uint32_t rgb) {
        if (!m_gc) {
            m_gc = xcb_generate_id(m_connection);
            xcb_create_gc(m_connection, m_gc, m_screen->root, 0, nullptr);
        }
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rectangle{std::int16_t(area.x()), std::int16_t(area.y()),
                                        std::uint16_t(area.width()), std::uint16_t(area.height())};
        xcb_poly_fill_rectangle(m_connection, id, m_gc, 1, &rectangle);
        sync();
    }
    void warpPointer(int x, int y) {
        xcb_warp_pointer(m_connection, XCB_NONE, m_screen->root, 0, 0, 0, 0, std::int16_t(x),
                         std::int16_t(y));
        sync();
    }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
    xcb_gcontext_t m_gc = 0;
};

// Plays a sine tone into a sink of the test sound server through pacat, for
// as long as the object lives (at most `seconds`).
class TonePlayer {
public:
    TonePlayer(const QString& sink, double frequency, double seconds, int channels = 1,
               float amplitude = 0.3f) {
        const int frames = int(seconds * 48000);
        QByteArray samples(qsizetype(frames) * channels * qsizetype(sizeof(float)), Qt::Uninitialized);
        auto* out = reinterpret_cast<float*>(samples.data());
        for (int i = 0; i < frames; ++i) {
            const float value = amplitude * float(std::sin(2 * M_PI * frequency * i / 48000.0));
            for (int c = 0; c < channels; ++c)
                *out++ = value;
        }
        // pacat reads the samples from a file: fed through a pipe, it would
        // starve whenever the test's thread is busy elsewhere.
        m_file.open();
        m_file.write(samples);
        m_file.flush();
        m_process.setStandardInputFile(m_file.fileName());
        m_process.start(QStringLiteral("pacat"),
                        {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                         QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                         QStringLiteral("--channels=%1").arg(channels),
                         QStringLiteral("--latency-msec=250")});
        m_process.waitForStarted();
    }
    ~TonePlayer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_process.state() != QProcess::NotRunning; }

private:
    QTemporaryFile m_file;
    QProcess m_process;
};

// Energy of one frequency in a block of samples (Goertzel), normalised so a
// full-scale sine of that frequency gives about 0.25 × amplitude².
inline double toneEnergy(const float* samples, std::size_t count, double frequency, double sampleRate) {
    if (count == 0)
        return 0;
    const double w = 2 * M_PI * frequency / sampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (double(count) * double(count));
}

} // namespace murlane::testing
