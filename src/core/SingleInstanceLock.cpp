#include "core/SingleInstanceLock.h"

#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace murlane {

SingleInstanceLock::SingleInstanceLock()
    : SingleInstanceLock(defaultLockFilePath()) {}

SingleInstanceLock::SingleInstanceLock(const QString& lockFilePath)
    : m_path(lockFilePath)
    , m_lock(std::make_unique<QLockFile>(lockFilePath)) {
    // The lock is held for the whole run, hours at a time, so its age says
    // nothing. A lock counts as stale only when the process named in it is gone
    // (QLockFile checks the process id and its name).
    m_lock->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

QString SingleInstanceLock::defaultLockFilePath() {
    return AppPaths::supportFolder() + QStringLiteral("/instance.lock");
}

bool SingleInstanceLock::tryLock() {
    if (m_lock->isLocked())
        return true;
    AppPaths::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
    return m_lock->tryLock(0);
}

bool SingleInstanceLock::isLocked() const {
    return m_lock->isLocked();
}

void SingleInstanceLock::unlock() {
    m_lock->unlock();
}

std::optional<qint64> SingleInstanceLock::holderProcessId() const {
    if (m_lock->isLocked() || m_lock->error() != QLockFile::LockFailedError)
        return std::nullopt;
    qint64 pid = 0;
    QString hostname;
    QString appname;
    if (!m_lock->getLockInfo(&pid, &hostname, &appname))
        return std::nullopt;
    return pid;
}

QString SingleInstanceLock::errorString() const {
    switch (m_lock->error()) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError:
        return QCoreApplication::translate("SingleInstanceLock", "Murlane is already running.");
    case QLockFile::PermissionError:
        return QCoreApplication::translate("SingleInstanceLock", "The lock file %1 cannot be created.")
            .arg(m_path);
    case QLockFile::UnknownError:
        break;
    }
    return QCoreApplication::translate("SingleInstanceLock", "The lock file %1 cannot be used.").arg(m_path);
}

} // namespace murlane
