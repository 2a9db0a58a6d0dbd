#include "core/SingleInstanceLock.h"

#include "core/AppPaths.h"
#include "core/DiskWrite.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

SingleInstanceLock::SingleInstanceLock()
    : SingleInstanceLock(defaultLockFilePath()) {}

SingleInstanceLock::SingleInstanceLock(const QString& lockFilePath)
    : m_path(lockFilePath) {}

SingleInstanceLock::~SingleInstanceLock() {
    unlock();
}

QString SingleInstanceLock::defaultLockFilePath() {
    return AppPaths::supportFolder() + QStringLiteral("/instance.lock");
}

bool SingleInstanceLock::tryLock() {
    if (m_fd >= 0)
        return true;
    AppPaths::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
    const QByteArray name = QFile::encodeName(m_path);
    // A turn ends early when the name turns out to lead to a file other than
    // the lock's own; the next turn takes what the name leads to then.
    for (int turn = 0; turn < 4; ++turn) {
        const int fd =
            ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                   S_IRUSR | S_IWUSR);
        if (fd < 0) {
            m_failure = Failure::unusable;
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_failure = errno == EWOULDBLOCK ? Failure::held : Failure::unusable;
            ::close(fd);
            return false;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_failure = Failure::unusable;
            return false;
        }
        // Another launch took the name back from a link (below) between the
        // open and the lock: the lock is the file the name leads to now.
        struct stat named {};
        if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        if (opened.st_nlink != 1) {
            // The file has another name as well: a hard link may have put a
            // file of the user's here, which must never be written. The name
            // goes, while the lock on that file keeps any other launch out,
            // and the next turn makes a fresh lock file of our own. Should the
            // name not go, the lock holds on that file without a word in it.
            if (::unlink(name.constData()) == 0) {
                ::close(fd);
                continue;
            }
            m_fd = fd;
            m_failure = Failure::none;
            return true;
        }
        m_fd = fd;
        m_failure = Failure::none;
        // Over the old text, so that no block is needed where the file had
        // one; on a disk too full even for that, the lock holds without it.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (DiskWrite::writeAll(fd, pid.constData(), pid.size(), 0))
            ::ftruncate(fd, off_t(pid.size()));
        return true;
    }
    m_failure = Failure::unusable;
    return false;
}

bool SingleInstanceLock::isLocked() const {
    return m_fd >= 0;
}

void SingleInstanceLock::unlock() {
    if (m_fd < 0)
        return;
    // The file stays for the next launch; closing it lets go of the lock.
    ::close(m_fd);
    m_fd = -1;
}

std::optional<qint64> SingleInstanceLock::holderProcessId() const {
    if (m_failure != Failure::held)
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || pid < 1)
        return std::nullopt;
    return pid;
}

QString SingleInstanceLock::errorString() const {
    switch (m_failure) {
    case Failure::none:
        return {};
    case Failure::held:
        return QCoreApplication::translate("SingleInstanceLock", "Murlane is already running.");
    case Failure::unusable:
        break;
    }
    return QCoreApplication::translate("SingleInstanceLock", "The lock file %1 cannot be used.").arg(m_path);
}

} // namespace murlane
