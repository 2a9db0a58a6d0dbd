#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murlane {

// A library of FFmpeg's that could not be opened, and the loader's reason.
struct FFmpegLoadFailure {
    std::string library;
    std::string reason;
};

// FFmpeg is loaded on the first call the capture engine makes into it (see
// FFmpegStubs.S), not when the program starts. A call whose libraries cannot
// be opened has nowhere to go and ends the program, so whatever is about to
// use FFmpeg opens it first with open() and refuses its work when that fails.
class FFmpegLibraries {
public:
    // The libraries by the names the build linked against.
    static std::vector<std::string> names();
    // Opens `libraries` (the build's when empty), or checks that they are
    // open; the first that cannot be opened otherwise, and then none is: a
    // file that is no whole library (cut short, say) is refused without
    // being opened in this process (LibraryLoadProbe). Once the build's
    // libraries are open the calls into FFmpeg go to them. Blocks for as
    // long as the loader takes, twice: not on the GUI thread the first time.
    static std::optional<FFmpegLoadFailure> open(const std::vector<std::string>& libraries = {});
    // Whether the build's libraries are open for the calls.
    static bool loaded();
};

} // namespace murlane
