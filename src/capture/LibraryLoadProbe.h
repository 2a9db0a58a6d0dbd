#pragma once

#include "capture/FFmpegLibraries.h"

#include <optional>
#include <string>
#include <vector>

namespace murlane {

// Opening a library runs the dynamic loader in the process that asks, and
// the loader trusts the file it finds: one cut short (a disk that filled
// while it was installed, a copy that broke off) is mapped beyond its end,
// and the loader's first look there ends the process with SIGBUS. So the
// libraries are opened first in a short-lived process of their own: this
// program's loader, run as a program, preloading them into /bin/true, where
// they are found in this program's folders in its order and bound at once,
// as FFmpegLibraries opens them. Only what that process survived is opened
// here.
class LibraryLoadProbe {
public:
    // The first of `libraries` whose opening ended the probe, with how it
    // ended; none when it opened them all, or skipped one the loader refused
    // with an error (opening them here then names it), or when no probe
    // could be run (they are then opened here as they always could). Blocks
    // until the probe has ended.
    static std::optional<FFmpegLoadFailure> firstFatal(const std::vector<std::string>& libraries);
};

} // namespace murlane
