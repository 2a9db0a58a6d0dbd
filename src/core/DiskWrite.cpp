#include "core/DiskWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

namespace {

std::mutex gateMutex;
DiskWrite::Gate gate;
// Whatever takes space for a file of this process, one at a time: space that
// reuse() gives back for a moment is not for another file to take.
std::mutex spaceMutex;

int admit(int fd, qint64 end) {
    std::lock_guard lock(gateMutex);
    return gate ? gate(fd, end) : 0;
}

bool reserveLocked(int fd, qint64 size) {
    if (size <= 0)
        return true;
    if (const int refused = admit(fd, size)) {
        errno = refused;
        return false;
    }
    while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ENOSYS || errno == EINVAL)
            errno = EOPNOTSUPP;
        return false;
    }
    return true;
}

} // namespace

void DiskWrite::setGate(Gate newGate) {
    std::lock_guard lock(gateMutex);
    gate = std::move(newGate);
}

bool DiskWrite::writeAll(int fd, const char* data, qint64 size, qint64 offset) {
    if (const int refused = admit(fd, offset + size)) {
        errno = refused;
        return false;
    }
    while (size > 0) {
        const ssize_t count = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += count;
        size -= count;
        offset += count;
    }
    return true;
}

bool DiskWrite::allocate(int fd, qint64 size) {
    std::lock_guard lock(spaceMutex);
    if (const int refused = admit(fd, size)) {
        errno = refused;
        return false;
    }
    const int error = ::posix_fallocate(fd, 0, off_t(size));
    if (error == 0)
        return true;
    if (error != EOPNOTSUPP && error != EINVAL) {
        errno = error;
        return false;
    }
    // A file system without fallocate gets its blocks by being written.
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    static const char zeros[65536] = {};
    for (qint64 at = info.st_size; at < size; at += qint64(sizeof zeros)) {
        if (!writeAll(fd, zeros, std::min<qint64>(qint64(sizeof zeros), size - at), at))
            return false;
    }
    return true;
}

bool DiskWrite::reserve(int fd, qint64 size) {
    std::lock_guard lock(spaceMutex);
    return reserveLocked(fd, size);
}

bool DiskWrite::reuse(int fd, qint64 size) {
    std::lock_guard lock(spaceMutex);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    // Cutting a file, even to the size it has, lets go of the blocks set
    // aside past its end: an empty file keeps them.
    if (info.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return false;
    return reserveLocked(fd, size);
}

} // namespace murlane
