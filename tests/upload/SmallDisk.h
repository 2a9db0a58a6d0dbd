#pragma once

#include "core/DiskWrite.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace murlane {

// While it lives, the program's own writes (DiskWrite) see a disk of
// `capacity` bytes that holds one folder. Its files take what a disk gives
// them: whole blocks, and the blocks set aside for them beyond their size
// (fallocate with FALLOC_FL_KEEP_SIZE) as well; a write or a reservation
// that needs more blocks than are left fails with ENOSPC, as on a real disk
// that is full, and one within a file's blocks needs none. Removing or
// shrinking files gives the space back.
class SmallDisk {
public:
    SmallDisk(QString folder, qint64 capacity) {
        DiskWrite::setGate([folder = std::move(folder), capacity](int fd, qint64 end) {
            struct stat info {};
            if (::fstat(fd, &info) != 0)
                return 0;
            const qint64 growth = blocks(end, info) - taken(info);
            return growth > 0 && used(folder) + growth > capacity ? ENOSPC : 0;
        });
    }
    ~SmallDisk() { DiskWrite::setGate({}); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // What the files under the folder take, links not followed.
    static qint64 used(const QString& folder) {
        qint64 total = 0;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            struct stat info {};
            if (::lstat(QFile::encodeName(files.next()).constData(), &info) == 0 && S_ISREG(info.st_mode))
                total += taken(info);
        }
        return total;
    }

    // What a file takes: its blocks, set aside beyond its size or not.
    static qint64 taken(const struct stat& info) {
        return std::max(qint64(info.st_blocks) * 512, qint64(info.st_size));
    }

    // The bytes of the whole blocks that hold a file's first `end` bytes.
    static qint64 blocks(qint64 end, const struct stat& info) {
        const qint64 block = info.st_blksize > 0 ? qint64(info.st_blksize) : 4096;
        return (end + block - 1) / block * block;
    }
};

} // namespace murlane
