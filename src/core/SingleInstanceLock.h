#pragma once

#include <QString>

#include <optional>

namespace murlane {

// Makes sure only one copy of the program records at a time, so two recorders
// never work on the same upload journal. The lock is an flock() on a file in
// the support folder that stays there between runs: the system lets go of it
// when its process ends, however it ends, and taking it again needs no new
// space on the disk, so a launch on a full disk can still salvage what a
// crash left. The holder's process id is written into it where there is room.
// A link in the lock file's place is never written through: a symbolic link
// makes the lock unusable, and a file with other names as well (a hard link
// may have put a file of the user's there) loses the name to a fresh lock
// file of the program's own.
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
    enum class Failure { none, held, unusable };

    QString m_path;
    int m_fd = -1;
    Failure m_failure = Failure::none;
};

} // namespace murlane
