#pragma once

#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

namespace murlane {

// Makes sure only one copy of the program records at a time, so two recorders
// never work on the same upload journal. The lock is a QLockFile in the support
// folder; a lock left behind by a copy that crashed or was killed is detected
// (its process is gone) and taken over.
class SingleInstanceLock {
public:
    // The lock file "instance.lock" in AppPaths::supportFolder().
    SingleInstanceLock();
    explicit SingleInstanceLock(const QString& lockFilePath);
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Whether this process is now the one instance. Never waits: another live
    // process holding the lock gives false at once. Calling it again while
    // holding the lock gives true.
    bool tryLock();
    bool isLocked() const;
    // Gives the lock up; the destructor does that too.
    void unlock();

    // The process id of the other instance when tryLock() failed because one
    // holds the lock; nullopt when unknown.
    std::optional<qint64> holderProcessId() const;
    // Why tryLock() failed: "" after success, else a sentence for the log or a dialog.
    QString errorString() const;

    QString lockFilePath() const { return m_path; }
    static QString defaultLockFilePath();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace murlane
