#pragma once

#include <QtGlobal>

#include <functional>

namespace murlane {

// The writes of the files that must survive a crash or a full disk (the
// upload journal and its reserve, the copy of a recording, the instance
// lock) go through here, so that a test can run them against a disk that
// fills up at a chosen moment without mounting one.
class DiskWrite {
public:
    // Asked before the file open as `fd` takes up to `end` bytes of the disk
    // (by a write, or by space set aside for it): 0 lets it go on, an errno
    // value (ENOSPC) fails it as the disk would.
    using Gate = std::function<int(int fd, qint64 end)>;
    // For tests; none by default. Set it before any file is written.
    static void setGate(Gate gate);

    // Writes all of `data` at `offset`; false with errno set when it fails.
    static bool writeAll(int fd, const char* data, qint64 size, qint64 offset);
    // Makes the file at least `size` bytes long with its blocks allocated, so
    // later writes within it need no new space; false with errno set when
    // the disk has no room (the file may have grown part of the way).
    static bool allocate(int fd, qint64 size);
    // Sets aside the blocks of the file's first `size` bytes without making
    // the file any longer: its size stays what was written, and writes within
    // those bytes need no new space. False with errno set when the disk has no
    // room (some of it may be held all the same) or the file system cannot set
    // space aside (EOPNOTSUPP).
    static bool reserve(int fd, qint64 size);
    // Empties the file and sets aside its first `size` bytes again, with no
    // other reservation of this process in between: the blocks it gives back
    // are its own to take again. False with errno set as for reserve().
    static bool reuse(int fd, qint64 size);
};

} // namespace murlane
