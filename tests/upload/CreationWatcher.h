#pragma once

// What the suites of the upload layer use to see files as they are born.
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace murlane {

inline mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(0);
}

// Watches a folder from a thread of its own and notes the mode of every file
// the moment its creation is seen, before its creator can change it.
class CreationWatcher {
public:
    explicit CreationWatcher(const QString& folder)
        : m_folder(folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
        m_thread = std::thread([this] { watch(); });
    }
    ~CreationWatcher() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool isWatching() const { return m_watch >= 0; }
    // Every file seen readable or writable by anyone but its owner, with its mode.
    QStringList widerModes() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_wider;
    }
    int seen() const { return m_seen; }

private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                continue;
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) {
                    const QString path = m_folder + QLatin1Char('/') + QString::fromLocal8Bit(event->name);
                    const mode_t mode = modeOf(path);
                    ++m_seen;
                    // Anything for the group, for others, or to run: wider than owner-only.
                    if (mode != 0 && (mode & 0177) != 0)
                        m_wider.append(QStringLiteral("%1 %2").arg(path).arg(mode, 0, 8));
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    QString m_folder;
    int m_fd = -1;
    int m_watch = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_seen{0};
    QStringList m_wider;
    std::thread m_thread;
};

} // namespace murlane
