// A Wayland client that gives a shared screen something known to show, for
// the suites that record through a real desktop's screen-sharing portal:
// a fullscreen window in four known colours, its own pointer image (a
// magenta square, so the pointer a compositor draws into the picture is
// found by colour), and the sync marks of SyncMarks.h: every period the
// window flashes white while a beep is played into a PulseAudio sink.
//
//   murlane-screen-marks [--seconds S] [--sink NAME] [--period-ms MS] [--flash-ms MS]
//
// It prints, one line each, on standard output:
//   size W H                      the window's size, once configured
//   ready                         the scene is on screen (the compositor presented it)
//   mark I flash T shown P beep B screen S   (times in CLOCK_MONOTONIC nanoseconds)
// where T is when the flash was handed to the compositor, P when the
// compositor says it showed it (0 when it does not say) and B when the
// beep's first sample left the sound server, as its reports measured it (0
// when none did); S is what the compositor said of the flash: "presented"
// (on the screen at P), "discarded" (never on the screen: another picture
// replaced it first) or "unsaid". A mark is printed once its beep is
// measured, half a second after it played.

#include "ScreenMarks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    murlane::testing::ScreenMarks::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--seconds")
            options.seconds = std::atof(value);
        else if (name == "--sink")
            options.sink = value;
        else if (name == "--period-ms")
            options.periodMilliseconds = std::atoi(value);
        else if (name == "--flash-ms")
            options.flashMilliseconds = std::atoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    murlane::testing::ScreenMarks marks(options);
    return marks.run();
}
