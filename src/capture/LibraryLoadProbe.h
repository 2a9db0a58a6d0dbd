#pragma once

#include "capture/FFmpegLibraries.h"

#include <optional>
#include <string>
#include <vector>

namespace murlane {

// Opening a library runs the dynamic loader in the process that asks, and
// the loader trusts the file it finds: one cut short (a disk that filled
// while it was installed, a copy that broke off) is mapped beyond its end,
// and the loader's first look there ends the process with SIGBUS. So
// libraries are opened first in a short-lived copy of this program, exactly
// as the loader would open them here (the same search path, the same
// dependencies), and only what that copy survived is opened here.
//
// The copy is this program's own file, started with a first argument that
// makes it open the libraries it names and end before its main: every
// program that links this file can be that copy, the installed one and each
// test suite alike.
class LibraryLoadProbe {
public:
    // The first of `libraries` whose opening ended the copy, with how it
    // ended; none when the copy opened them all or the loader refused one
    // with an error (opening them here then names it), or when no copy could
    // be started (the libraries are then opened here as they always could).
    // Blocks until the copy has ended.
    static std::optional<FFmpegLoadFailure> firstFatal(const std::vector<std::string>& libraries);
};

} // namespace murlane
