#pragma once

#include "core/DiskWrite.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <cerrno>
#include <sys/stat.h>

namespace murlane {

// While it lives, the program's own writes (DiskWrite) see a disk of
// `capacity` bytes that holds one folder: its files take what their sizes
// say, and a write that would grow a file past what is left fails with
// ENOSPC, as on a real disk that is full. Removing or shrinking files gives
// the space back.
class SmallDisk {
public:
    SmallDisk(QString folder, qint64 capacity) {
        DiskWrite::setGate([folder = std::move(folder), capacity](int fd, qint64 end) {
            struct stat info {};
            if (::fstat(fd, &info) != 0)
                return 0;
            const qint64 growth = end - qint64(info.st_size);
            return growth > 0 && used(folder) + growth > capacity ? ENOSPC : 0;
        });
    }
    ~SmallDisk() { DiskWrite::setGate({}); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // What the files under the folder hold, links not followed.
    static qint64 used(const QString& folder) {
        qint64 total = 0;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            struct stat info {};
            if (::lstat(QFile::encodeName(files.next()).constData(), &info) == 0 && S_ISREG(info.st_mode))
                total += qint64(info.st_size);
        }
        return total;
    }
};

} // namespace murlane
