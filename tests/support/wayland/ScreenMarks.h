#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace murlane::testing {

// What murlane-screen-marks shows, for the suites that look for it in a
// recording, and the client itself (see main.cpp).
class ScreenMarks {
public:
    // The scene between flashes: one colour per quarter of the window.
    static constexpr std::uint32_t topLeft = 0xff0000;
    static constexpr std::uint32_t topRight = 0x00ff00;
    static constexpr std::uint32_t bottomLeft = 0x0000ff;
    static constexpr std::uint32_t bottomRight = 0xffff00;
    // The pointer's image: a square of this colour, its top-left corner at
    // the pointer's place.
    static constexpr std::uint32_t pointerColour = 0xff00ff;
    static constexpr int pointerSide = 24;
    // A flash (SyncMarks) is white but for a square of this side in the
    // window's centre, in the grey that counts the marks.
    static constexpr int counterSide = 160;

    struct Options {
        double seconds = 30;
        std::string sink = "murlane_system";
        int periodMilliseconds = 2000;
        int flashMilliseconds = 200;
    };

    explicit ScreenMarks(Options options);
    ~ScreenMarks();
    ScreenMarks(const ScreenMarks&) = delete;
    ScreenMarks& operator=(const ScreenMarks&) = delete;

    // Shows the window and its marks for the time asked; the process's exit
    // status.
    int run();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace murlane::testing
