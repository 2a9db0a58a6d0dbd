/*
 * Builds the per-variant folder paths and creates private folders in two ways. supportFolder() and
 * cachesFolder() go through ensurePrivateFolder(), which works by path and accepts a folder that
 * already exists as it is. openOwnFolder() is stricter: it makes the folder, opens it, and then
 * checks owner and mode on the open descriptor, which the caller must close.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

AppPaths::Variant AppPaths::variant() {
#if MURLANE_DEV_VARIANT
    return Variant::development;
#else
    return Variant::release;
#endif
}

QString AppPaths::folderName(Variant variant) {
    return variant == Variant::development ? QStringLiteral("Murlane Dev") : QStringLiteral("Murlane");
}

QString AppPaths::urlScheme(Variant variant) {
    return variant == Variant::development ? QStringLiteral("murlane-dev") : QStringLiteral("murlane");
}

QString AppPaths::supportFolder() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + folderName();
    ensurePrivateFolder(path);
    return path;
}

QString AppPaths::cachesFolder() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + folderName();
    ensurePrivateFolder(path);
    return path;
}

QString AppPaths::configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + folderName();
}

bool AppPaths::ensurePrivateFolder(const QString& path) {
    // isDir() follows links, so a link to a folder counts as existing here, unlike in
    // isRealFolder().
    if (QFileInfo(path).isDir())
        return true;
    // The parents are the desktop's shared XDG folders and get the usual mode;
    // only our own folder is made private, from the moment it exists.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const bool created = QDir().mkdir(
        info.absoluteFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // mkdir() also fails when another process made the folder since the first check; the second
    // look counts that as success.
    return created || QFileInfo(path).isDir();
}

int AppPaths::openOwnFolder(const QString& path) {
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    // Only a missing parent is handled here. Other failures, such as a folder that already exists,
    // are left for open() to judge.
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno == ENOENT) {
        if (!QDir().mkpath(info.absolutePath()))
            return -1;
        ::mkdir(name.constData(), S_IRWXU);
    }
    // Whatever is there now is opened as it is: a link is refused, not followed.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link opened with these flags may fail as "not a directory", so lstat() looks at the
        // entry itself to report ELOOP.
        struct stat link {};
        if (::lstat(name.constData(), &link) == 0)
            errno = S_ISLNK(link.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    // Asking the descriptor rather than the path keeps the checks on the opened folder even if the
    // path is replaced meanwhile.
    struct stat folder {};
    int error = 0;
    if (::fstat(fd, &folder) != 0)
        error = errno;
    else if (folder.st_uid != ::geteuid())
        error = EPERM;
    else if ((folder.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        // Set after close(), which could overwrite errno.
        errno = error;
        return -1;
    }
    return fd;
}

bool AppPaths::isRealFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace murlane
