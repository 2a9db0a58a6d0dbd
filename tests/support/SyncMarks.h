#pragma once

// The sync marks of the suites that measure how far apart picture and sound
// play in a recording (after the A/V sync test clips of the video world):
// from an origin on, every period the shared screen flashes white while a
// 1 kHz beep sounds, both starting at the same moment of CLOCK_MONOTONIC and
// both `flash` long. The centre of each flash holds a grey square whose
// level counts the marks, so a recording that starts late still tells which
// mark each flash is.

#include <cstdint>

namespace murlane::testing {

struct SyncMarks {
    std::int64_t origin = 0; // CLOCK_MONOTONIC nanoseconds; mark i begins at markTime(i)
    std::int64_t period = 2'000'000'000;
    std::int64_t flash = 200'000'000;

    static constexpr double beepFrequency = 1000;
    static constexpr int kinds = 6;
    static constexpr int grey(int index) { return 30 + 30 * (index % kinds); }
    // Which mark a grey read back from a recording shows, modulo kinds; -1
    // if none.
    static int kindOfGrey(double level) {
        for (int kind = 0; kind < kinds; ++kind) {
            if (level > grey(kind) - 12 && level < grey(kind) + 12)
                return kind;
        }
        return -1;
    }

    std::int64_t markTime(int index) const { return origin + std::int64_t(index + 1) * period; }
    // The mark whose flash or beep is on at `time`, or -1.
    int markAt(std::int64_t time) const {
        const std::int64_t since = time - origin;
        if (origin == 0 || since < period || since % period >= flash)
            return -1;
        return int(since / period) - 1;
    }
};

} // namespace murlane::testing
