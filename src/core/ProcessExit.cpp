#include "core/ProcessExit.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace murlane {

void exitSkippingLibraryTeardown(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check the sanitizer runs at a normal exit; a leak
    // found here ends the process with the sanitizer's own failure code.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

} // namespace murlane
