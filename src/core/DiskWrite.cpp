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

int admit(int fd, qint64 end) {
    std::lock_guard lock(gateMutex);
    return gate ? gate(fd, end) : 0;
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

} // namespace murlane
