#include "core/FreedMemory.h"

// Any header of the C library says whether it is glibc.
#include <cstdlib>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace murlane {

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

} // namespace murlane
