#include "upload/MediaStreamingTail.h"

#include "core/AppPaths.h"
#include "core/DiskWrite.h"
#include "upload/Crc32c.h"
#include "upload/MediaStreamingTailFiles.h"
#include "upload/UploadLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QtEndian>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace murlane {

namespace {

using namespace MediaStreamingTailFiles;

QString problemText(int error, const QString& folder, bool folderRefused) {
    if (folderRefused && (error == ELOOP || error == ENOTDIR || error == EPERM))
        return QStringLiteral("The folder for the copy of this call on this computer (%1) is a link or not a "
                              "folder of yours, so Murlane keeps no copy of the call there.")
            .arg(QDir::toNativeSeparators(folder));
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("The disk of this computer is full, so Murlane can no longer keep a copy of "
                              "this call on it.");
    return QStringLiteral("Murlane can no longer keep a copy of this call on this computer: %1.")
        .arg(qt_error_string(error));
}

// Creates (or opens) a file that is readable by its owner only from the
// moment it exists: the mode is given to open() itself, and a umask that
// took owner bits away only ever narrows it, so what fchmod() gives back
// never widens who may read it. The name is looked up in the open folder,
// so nothing can swap the folder for a link between its check and the file.
int openPrivate(int folder, const QString& path, int flags, bool* created) {
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    int fd = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      S_IRUSR | S_IWUSR);
    const bool isNew = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::openat(folder, name.constData(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    if ((info.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    *created = isNew;
    return fd;
}

// The files of one stream's copy; the folder stays.
void removeFiles(const QString& folder, const QString& prefix) {
    // A link in the folder's place leads to files that are not the copy's.
    if (!AppPaths::isRealFolder(folder))
        return;
    QDir directory(folder);
    // The index first: a copy without it is no copy, whatever parts remain.
    directory.remove(prefix + QStringLiteral(".ends"));
    for (const QString& name :
         directory.entryList({prefix + QStringLiteral("-*.part")}, QDir::Files | QDir::System))
        directory.remove(name);
    directory.remove(prefix + QStringLiteral(".init"));
}

} // namespace

// The disk side: a thread of its own runs the jobs one at a time, in the
// order they were queued, so a busy thread pool never holds up a segment on
// its way to the disk. The thread ends once the object is gone and every
// job queued before has run.
struct MediaStreamingTail::Shared {
    // Queue and reports, under the mutex.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closing = false;
    bool serving = true;
    MediaStreamingTail* receiver = nullptr;

    // Disk state: only the running job touches it.
    QString folder;
    QUuid meetingID;
    MeetingMediaKind kind = MeetingMediaKind::screen;
    QString prefix;
    qint64 partSize = 0;
    qint64 written = 0;             // bytes of the stream written so far
    qint64 indexed = 0;             // where the last segment the index names ends
    qint64 records = 0;             // segment ends in the index
    double indexedSeconds = -1;     // the media time at the last of them
    qint64 indexBytes = headerSize; // where the next record goes
    // Records of the segment being written, each run of it within one part file.
    QByteArray pending;
    quint32 runChecksum = 0;
    int partNumber = 0; // the part file open for writing
    int partFd = -1;
    int indexFd = -1;
    int releasedBelow = 1; // part files below this one are gone
    bool stopped = false;
    bool folderRefused = false; // the folder is a link, or not ours

    ~Shared() { closeFiles(); }

    void closeFiles() {
        if (partFd >= 0)
            ::close(partFd);
        if (indexFd >= 0)
            ::close(indexFd);
        partFd = indexFd = -1;
        partNumber = 0;
    }

    void queue(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (serving) {
                jobs.push_back(std::move(job));
                wake.notify_one();
                return;
            }
        }
        // The thread is gone with the object: a late job (a release after a
        // receipt) runs where it was asked for, which is never the GUI thread.
        job();
    }

    void serve() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return !jobs.empty() || closing; });
                if (jobs.empty()) {
                    serving = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            receiver = nullptr;
            closing = true;
        }
        wake.notify_one();
    }

    // Tells the object how far the copy got; it hears nothing once gone.
    void report(std::optional<QString> problem, bool diskFull = false) {
        const qint64 saved = indexed;
        const qint64 segments = records;
        const double seconds = indexedSeconds;
        std::lock_guard lock(mutex);
        if (!receiver)
            return;
        MediaStreamingTail* target = receiver;
        QMetaObject::invokeMethod(
            target,
            [target, saved, segments, seconds, problem, diskFull] {
                target->takeReport(saved, segments, seconds, problem, diskFull);
            },
            Qt::QueuedConnection);
    }

    // Stops the copy for good; the files stay, up to the last whole segment.
    void stop(int error) {
        stopped = true;
        const QString problem = problemText(error, folder, folderRefused);
        qCWarning(lcUpload).noquote() << "The copy of a recording on disk stopped:" << problem;
        closeFiles();
        report(problem, error == ENOSPC || error == EDQUOT);
    }

    // A file of the copy; the folder is made again should a clean-up of
    // another stream have taken it away in between.
    int openInFolder(const QString& path, int flags) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int directory = AppPaths::openOwnFolder(folder);
            if (directory < 0) {
                folderRefused = errno == ELOOP || errno == ENOTDIR || errno == EPERM;
                errno = errno ? errno : EIO;
                return -1;
            }
            bool isNew = false;
            const int fd = openPrivate(directory, path, flags, &isNew);
            const int error = errno;
            // A new file's name must be on disk as well as the bytes written to it.
            if (fd >= 0 && isNew)
                ::fsync(directory);
            ::close(directory);
            if (fd >= 0)
                return fd;
            errno = error;
            if (error != ENOENT)
                return -1;
        }
        return -1;
    }

    void addRecord(qint64 end, double seconds, quint32 flags) {
        char record[recordSize];
        qToLittleEndian<qint64>(end, record);
        qToLittleEndian<double>(seconds, record + 8);
        qToLittleEndian<quint32>(runChecksum, record + 16);
        qToLittleEndian<quint32>(flags, record + 20);
        pending.append(record, recordSize);
        runChecksum = 0;
    }

    bool openIndex() {
        // Whatever an earlier copy of this stream left is not this one's.
        removeFiles(folder, prefix);
        indexFd = openInFolder(indexPath(folder, prefix), O_RDWR | O_TRUNC);
        if (indexFd < 0)
            return false;
        char header[headerSize];
        std::memcpy(header, indexMark, sizeof indexMark);
        qToLittleEndian<qint64>(partSize, header + 8);
        return DiskWrite::writeAll(indexFd, header, headerSize, 0);
    }

    // Writes bytes at the stream's end, each into the file of its part.
    bool writeBytes(const QByteArray& bytes) {
        const char* data = bytes.constData();
        qint64 left = bytes.size();
        while (left > 0) {
            const int number = int(written / partSize) + 1;
            if (number != partNumber) {
                if (partFd >= 0 && (::fdatasync(partFd) != 0 || ::close(partFd) != 0)) {
                    partFd = -1;
                    return false;
                }
                partFd = openInFolder(partPath(folder, prefix, number), O_WRONLY);
                if (partFd < 0)
                    return false;
                partNumber = number;
            }
            const qint64 inPart = written % partSize;
            const qint64 piece = std::min(left, partSize - inPart);
            if (!DiskWrite::writeAll(partFd, data, piece, inPart))
                return false;
            runChecksum = crc32c(runChecksum, data, piece);
            data += piece;
            left -= piece;
            written += piece;
            // The segment goes on in the next part file: its run in this one ends here.
            if (left > 0 && written % partSize == 0)
                addRecord(written, -1, 0);
        }
        return true;
    }

    void append(const QByteArray& segment, double endSeconds) {
        if (stopped)
            return;
        if (indexFd < 0 && !openIndex())
            return stop(errno);
        if (written == 0 && !writeInitialization(segment))
            return stop(errno);
        if (!writeBytes(segment) || (partFd >= 0 && ::fdatasync(partFd) != 0))
            return stop(errno);
        // Only now, with the bytes on disk, may the index say the segment is whole.
        addRecord(written, endSeconds, wholeSegment);
        const QByteArray batch = std::exchange(pending, QByteArray());
        if (!DiskWrite::writeAll(indexFd, batch.constData(), batch.size(), indexBytes) ||
            ::fdatasync(indexFd) != 0)
            return stop(errno);
        indexBytes += batch.size();
        ++records;
        indexed = written;
        if (endSeconds >= 0)
            indexedSeconds = endSeconds;
        report(std::nullopt);
    }

    void release(int below) {
        for (; releasedBelow < below; ++releasedBelow) {
            if (releasedBelow == partNumber && partFd >= 0) {
                ::close(partFd);
                partFd = -1;
                partNumber = 0;
            }
            ::unlink(QFile::encodeName(partPath(folder, prefix, releasedBelow)).constData());
        }
    }

    void discard() {
        stopped = true;
        closeFiles();
        MediaStreamingTail::remove(folder, meetingID, kind);
    }

    // The stream's first segment, its initialization segment, once more in
    // a file of its own, on disk before the segment counts as recorded.
    bool writeInitialization(const QByteArray& segment) {
        const int fd = openInFolder(initPath(folder, prefix), O_WRONLY | O_TRUNC);
        if (fd < 0)
            return false;
        const bool written =
            DiskWrite::writeAll(fd, segment.constData(), segment.size(), 0) && ::fdatasync(fd) == 0;
        const int error = errno;
        ::close(fd);
        errno = error;
        return written;
    }
};

MediaStreamingTail::MediaStreamingTail(QString folder, QUuid meetingID, MeetingMediaKind kind,
                                       qint64 partSize, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_meetingID(meetingID)
    , m_kind(kind)
    , m_partSize(partSize)
    , m_shared(std::make_shared<Shared>()) {
    m_shared->receiver = this;
    m_shared->folder = m_folder;
    m_shared->meetingID = meetingID;
    m_shared->kind = kind;
    m_shared->prefix = prefixOf(meetingID, kind);
    m_shared->partSize = partSize;
    std::thread([shared = m_shared] { shared->serve(); }).detach();
}

MediaStreamingTail::~MediaStreamingTail() {
    m_shared->close();
}

void MediaStreamingTail::append(const QByteArray& segment, double endSeconds) {
    if (m_problem || segment.isEmpty())
        return;
    m_queued += segment.size();
    ++m_queuedSegments;
    Shared* shared = m_shared.get();
    m_shared->queue([shared, segment, endSeconds] { shared->append(segment, endSeconds); });
}

void MediaStreamingTail::release(int belowPart) {
    releaser()(belowPart);
}

std::function<void(int)> MediaStreamingTail::releaser() const {
    return [shared = m_shared](int belowPart) {
        Shared* disk = shared.get();
        shared->queue([disk, belowPart] { disk->release(belowPart); });
    };
}

void MediaStreamingTail::discard() {
    Shared* shared = m_shared.get();
    m_shared->queue([shared] { shared->discard(); });
    if (!m_discarded) {
        m_discarded = true;
        resumeFlushWaiters();
        Q_EMIT progressed();
    }
}

void MediaStreamingTail::takeReport(qint64 saved, qint64 segments, double seconds,
                                    std::optional<QString> problem, bool diskFull) {
    m_saved = std::max(m_saved, saved);
    m_savedSeconds = std::max(m_savedSeconds, seconds);
    m_savedSegments = std::max(m_savedSegments, segments);
    if (problem && !m_problem) {
        m_problem = problem;
        m_diskFull = diskFull;
    }
    resumeFlushWaiters();
    Q_EMIT progressed();
}

void MediaStreamingTail::resumeFlushWaiters() {
    for (const std::coroutine_handle<> waiter : std::exchange(m_flushWaiters, {}))
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> MediaStreamingTail::flushed() {
    while (m_saved < m_queued && !m_problem && !m_discarded)
        co_await FlushWaiter{this};
}

void MediaStreamingTail::remove(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind) {
    removeFiles(folder, prefixOf(meetingID, kind));
    // The folder is there only while something is kept.
    QDir(folder).rmdir(folder);
}

} // namespace murlane
