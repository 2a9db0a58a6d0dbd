#include "core/FreedMemory.h"

// Any header of the C library says whether it is glibc.
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace murlane {

namespace {
// Two: the GUI thread's and one the other threads share.
constexpr int allocatorArenas = 2;
} // namespace

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void useFixedAllocationThresholds() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        // A fixed mapping threshold also stops glibc from raising the trim
        // threshold along with it, which would then stay at 128 KiB: the top
        // of the heap would go back to the system after nearly every free and
        // fault in page by page on the next allocation. Twice the mapping
        // threshold is where glibc's own rule would put it.
        mallopt(M_MMAP_THRESHOLD, 1048576);
        mallopt(M_TRIM_THRESHOLD, 2 * 1048576);
    });
#endif
}

void limitAllocatorArenas() {
#ifdef __GLIBC__
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max")))
        return;
    mallopt(M_ARENA_MAX, allocatorArenas);
#endif
}

} // namespace murlane
