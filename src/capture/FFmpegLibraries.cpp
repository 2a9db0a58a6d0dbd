#include "capture/FFmpegLibraries.h"

#include "capture/LibraryLoadProbe.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

#ifdef MURLANE_FFMPEG_LIBRARIES
#include "capture/FFmpegFunctions.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#endif

namespace {

std::atomic<bool> librariesLoaded = false;
std::mutex openingLock;

// Opens every library or none: the first that cannot be opened is named.
std::optional<murlane::FFmpegLoadFailure> openAll(const std::vector<std::string>& names,
                                                  std::vector<void*>& handles) {
    for (const std::string& name : names) {
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            // Kept before dlclose, which frees the loader's text.
            const char* error = dlerror();
            murlane::FFmpegLoadFailure failure{name, error ? error : "not found"};
            for (void* opened : handles)
                dlclose(opened);
            handles.clear();
            return failure;
        }
        handles.push_back(handle);
    }
    return std::nullopt;
}

#ifdef MURLANE_FFMPEG_LIBRARIES

#define MURLANE_FFMPEG_NAME_OF(name) #name,
constexpr std::array functionNames{MURLANE_FFMPEG_FUNCTIONS(MURLANE_FFMPEG_NAME_OF)};
#undef MURLANE_FFMPEG_NAME_OF

// Another major version would be another interface.
constexpr std::array libraryNames{MURLANE_FFMPEG_LIBRARIES};

// The build's libraries, once open: written once under openingLock, read by
// the resolver after librariesLoaded says so.
std::array<void*, libraryNames.size()> libraryHandles{};

// A call into FFmpeg that open() did not clear first: there is nothing to
// call, so the program cannot go on.
[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "Murlane cannot load FFmpeg: %s %s\n", what, detail ? detail : "");
    std::abort();
}

#endif

} // namespace

#ifdef MURLANE_FFMPEG_LIBRARIES

extern "C" {

// Read by the stubs: each slot holds its function once resolved.
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_table[functionNames.size()] = {};

// The slow way of a stub's first call: opens the libraries unless open, finds
// the function in them and keeps it in its slot for the calls after.
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_resolve(unsigned index);
__attribute__((visibility("hidden"))) void* murlane_ffmpeg_resolve(unsigned index) {
    if (index >= functionNames.size())
        fail("no function number", nullptr);
    if (const std::optional<murlane::FFmpegLoadFailure> failure = murlane::FFmpegLibraries::open())
        fail(failure->library.c_str(), failure->reason.c_str());
    for (void* library : libraryHandles) {
        if (void* function = dlsym(library, functionNames[index])) {
            __atomic_store_n(&murlane_ffmpeg_table[index], function, __ATOMIC_RELEASE);
            return function;
        }
    }
    fail(functionNames[index], "is in none of its libraries");
}

} // extern "C"

#endif

namespace murlane {

std::vector<std::string> FFmpegLibraries::names() {
#ifdef MURLANE_FFMPEG_LIBRARIES
    return {libraryNames.begin(), libraryNames.end()};
#else
    return {};
#endif
}

std::optional<FFmpegLoadFailure> FFmpegLibraries::open(const std::vector<std::string>& libraries) {
    const bool ownNames = libraries.empty();
    if (ownNames && librariesLoaded)
        return std::nullopt;
    std::lock_guard lock(openingLock);
    if (ownNames && librariesLoaded)
        return std::nullopt;
    const std::vector<std::string> opened = ownNames ? names() : libraries;
    // A library whose opening would take this process down is refused first.
    if (std::optional<FFmpegLoadFailure> fatal = LibraryLoadProbe::firstFatal(opened))
        return fatal;
    std::vector<void*> handles;
    if (std::optional<FFmpegLoadFailure> failure = openAll(opened, handles))
        return failure;
#ifdef MURLANE_FFMPEG_LIBRARIES
    if (ownNames) {
        std::copy(handles.begin(), handles.end(), libraryHandles.begin());
        librariesLoaded = true;
        return std::nullopt;
    }
#endif
    // Only a check: the calls keep to the build's libraries.
    for (void* handle : handles)
        dlclose(handle);
    return std::nullopt;
}

bool FFmpegLibraries::loaded() {
#ifdef MURLANE_FFMPEG_LIBRARIES
    return librariesLoaded;
#else
    // Linked as usual: the program did not start without them.
    return true;
#endif
}

} // namespace murlane
