#pragma once

namespace murlane {

// FFmpeg is loaded on the first call the capture engine makes into it (see
// FFmpegStubs.S), not when the program starts.
class FFmpegLibraries {
public:
    // Whether the first call has loaded them.
    static bool loaded();
};

} // namespace murlane
