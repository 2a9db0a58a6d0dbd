#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

namespace {

QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

// What stands at a path the program reads only when it is its own file.
QString linkKind(const struct stat& info) {
    return S_ISLNK(info.st_mode) ? QStringLiteral("a link to another file")
                                 : QStringLiteral("a file with other names as well");
}

QString reason(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

RegularFile::Contents failure(RegularFile::Status status, QString error) {
    RegularFile::Contents contents;
    contents.status = status;
    contents.error = std::move(error);
    return contents;
}

} // namespace

RegularFile::Contents RegularFile::read(const QString& path, qint64 maxBytes, Links links) {
    const QByteArray name = QFile::encodeName(path);
    const bool refusesLinks = links == Links::refuse;
    // Looked at before opening, so nothing but a regular file is ever opened
    // (opening a device can do things of its own).
    struct stat before {};
    if ((refusesLinks ? ::lstat(name.constData(), &before) : ::stat(name.constData(), &before)) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return failure(Status::missing, {});
        return failure(Status::failed, reason(error));
    }
    if (refusesLinks && (S_ISLNK(before.st_mode) || (S_ISREG(before.st_mode) && before.st_nlink != 1)))
        return failure(Status::notRegular, linkKind(before));
    if (!S_ISREG(before.st_mode))
        return failure(Status::notRegular, kindOf(before.st_mode));

    // Non-blocking, so that a FIFO put there in the meantime cannot hold the
    // open; it is then refused by the check of what was opened.
    int fd = -1;
    do {
        fd = ::open(name.constData(),
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (refusesLinks ? O_NOFOLLOW : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return failure(Status::missing, {});
        // A link put there in the meantime.
        if (refusesLinks && error == ELOOP)
            return failure(Status::notRegular, QStringLiteral("a link to another file"));
        return failure(Status::failed, reason(error));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(Status::failed, reason(error));
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return failure(Status::notRegular, kindOf(opened.st_mode));
    }
    if (refusesLinks && opened.st_nlink != 1) {
        ::close(fd);
        return failure(Status::notRegular, linkKind(opened));
    }

    const auto tooLarge = [maxBytes] {
        return failure(Status::tooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    };
    if (maxBytes >= 0 && opened.st_size > maxBytes) {
        ::close(fd);
        return tooLarge();
    }

    Contents contents;
    contents.status = Status::read;
    if (opened.st_size > 0)
        contents.bytes.reserve(qsizetype(opened.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return failure(Status::failed, reason(error));
        }
        if (count == 0)
            break;
        if (maxBytes >= 0 && contents.bytes.size() + count > maxBytes) {
            ::close(fd);
            return tooLarge();
        }
        contents.bytes.append(buffer, qsizetype(count));
    }
    ::close(fd);
    return contents;
}

std::optional<QString> RegularFile::replace(const QString& path, const QByteArray& bytes) {
    QByteArray templateName = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(templateName.data(), O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(templateName.constData());
        return std::optional<QString>(reason(error));
    };
    // mkostemp() makes the file 0600 already; said again so that it holds
    // whatever the system's default.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return fail(errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += count;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(templateName.constData());
        return reason(error);
    }
    // rename() replaces a link at path itself; it never follows it.
    if (::rename(templateName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(templateName.constData());
        return reason(error);
    }
    return std::nullopt;
}

int RegularFile::openOwn(int folder, const QString& path, int flags, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a FIFO at the name cannot hold the open; it is
    // refused by the check of what was opened.
    int fd = -1;
    do {
        fd = ::openat(folder, name.constData(),
                      (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (info.st_nlink == 0)
        error = ENOENT;
    else if (info.st_nlink != 1)
        error = EMLINK;
    else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int RegularFile::openOwnReplacingLinks(int folder, const QString& path, int flags, mode_t mode) {
    const int fd = openOwn(folder, path, flags, mode);
    if (fd >= 0 || (errno != ELOOP && errno != EMLINK))
        return fd;
    // Removing a name never changes the file behind it.
    if (::unlinkat(folder, QFile::encodeName(path).constData(), 0) != 0 && errno != ENOENT)
        return -1;
    return openOwn(folder, path, flags | O_CREAT | O_EXCL, mode);
}

} // namespace murlane
