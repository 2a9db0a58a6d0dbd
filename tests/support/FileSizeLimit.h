#pragma once

#include <csignal>
#include <sys/resource.h>

namespace murlane {

// While it lives, no file of this process may grow beyond a size: to a
// writer, a disk that takes no more (its write fails with EFBIG). Started
// child processes keep the limit they had.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_previousAction);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        const rlimit small{bytes, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift() {
        if (m_lifted)
            return;
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::sigaction(SIGXFSZ, &m_previousAction, nullptr);
    }

private:
    rlimit m_previous{};
    struct sigaction m_previousAction {};
    bool m_lifted = false;
};

} // namespace murlane
