#include "capture/FFmpegLibraries.h"

#include "capture/FFmpegFunctions.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

#define MURLANE_FFMPEG_NAME_OF(name) #name,
constexpr std::array functionNames{MURLANE_FFMPEG_FUNCTIONS(MURLANE_FFMPEG_NAME_OF)};
#undef MURLANE_FFMPEG_NAME_OF

// The libraries by the names the build linked against: another major
// version would be another interface.
constexpr std::array libraryNames{MURLANE_FFMPEG_LIBRARIES};

std::atomic<bool> librariesLoaded = false;

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "Murlane cannot load FFmpeg: %s %s\n", what, detail ? detail : "");
    std::abort();
}

const std::array<void*, libraryNames.size()>& libraries() {
    static const std::array<void*, libraryNames.size()> handles = [] {
        std::array<void*, libraryNames.size()> opened{};
        for (std::size_t index = 0; index < libraryNames.size(); ++index) {
            opened[index] = dlopen(libraryNames[index], RTLD_NOW | RTLD_GLOBAL);
            if (!opened[index])
                fail(libraryNames[index], dlerror());
        }
        librariesLoaded = true;
        return opened;
    }();
    return handles;
}

} // namespace

extern "C" {

// Read by the stubs: each slot holds its function once resolved.
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_table[functionNames.size()] = {};

// The slow way of a stub's first call: loads the libraries once, finds the
// function in them and keeps it in its slot for the calls after.
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_resolve(unsigned index);
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_resolve(unsigned index) {
    if (index >= functionNames.size())
        fail("no function number", nullptr);
    for (void* library : libraries()) {
        if (void* function = dlsym(library, functionNames[index])) {
            __atomic_store_n(&murlane_ffmpeg_table[index], function, __ATOMIC_RELEASE);
            return function;
        }
    }
    fail(functionNames[index], "is in none of its libraries");
}

} // extern "C"

namespace murlane {

bool FFmpegLibraries::loaded() {
    return librariesLoaded;
}

} // namespace murlane
