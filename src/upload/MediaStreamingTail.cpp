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

#include <algorithm>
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

// The space set aside for the index at a time: a record takes 24 bytes, and
// larger parts hold more segments.
qint64 indexStep(qint64 partSize) {
    return std::max<qint64>(4096, partSize / 16);
}

// Files held ready for the next parts (see MediaStreamingTail.h).
constexpr int sparesWanted = 2;

QString spareName(const QString& prefix, int slot) {
    return prefix + QStringLiteral(".spare") + QString::number(slot + 1);
}

bool isFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A file of the copy's own: a plain file, of its owner, and by no other
// name, so that nothing written to it lands in another file.
bool isOwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

QString problemText(int error, const QString& folder, bool folderRefused, bool fileRefused) {
    if (folderRefused && (error == ELOOP || error == ENOTDIR || error == EPERM))
        return QStringLiteral("The folder for the copy of this call on this computer (%1) is a link or not a "
                              "folder of yours, so Murlane keeps no copy of the call there.")
            .arg(QDir::toNativeSeparators(folder));
    if (fileRefused)
        return QStringLiteral("A file of the copy of this call on this computer (in %1) is a link or not a "
                              "file of yours, so Murlane keeps no copy of the call there.")
            .arg(QDir::toNativeSeparators(folder));
    if (isFull(error))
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
// A name that is a link, hard or symbolic, or a file of someone else's is
// refused (ELOOP) before anything in it is changed: O_TRUNC cuts the file
// only once it is known to be ours.
int openPrivate(int folder, const QString& path, int flags, bool* created) {
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    int fd = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      S_IRUSR | S_IWUSR);
    const bool isNew = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::openat(folder, name.constData(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {};
    const int refused = ::fstat(fd, &info) != 0 ? errno : isOwnFile(info) ? 0 : ELOOP;
    if (refused) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    if (((info.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) ||
        (truncate && info.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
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
         directory.entryList({prefix + QStringLiteral("-*.part"), prefix + QStringLiteral(".spare*")},
                             QDir::Files | QDir::System))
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
    qint64 indexHeld = 0;           // the bytes of the index with space set aside
    // Records of the segment being written, each run of it within one part file.
    QByteArray pending;
    quint32 runChecksum = 0;
    int partNumber = 0; // the part file open for writing
    int partFd = -1;
    int indexFd = -1;
    int releasedBelow = 1; // part files below this one are let go of
    bool stopped = false;
    bool folderRefused = false; // the folder is a link, or not ours
    bool fileRefused = false;   // a file of the copy is a link, or not ours

    // Segments taken but not yet whole on disk, the first one perhaps in part.
    struct Held {
        QByteArray bytes;
        double seconds = -1;
        qint64 written = 0;  // of its bytes
        bool onDisk = false; // all of them, flushed: only its record is left
    };
    std::deque<Held> held;
    // Space set aside: the spares in hand, by slot, and whether this file
    // system can set any aside at all.
    bool spares[sparesWanted] = {};
    bool reserving = true;
    // The cloud takes the parts, so the session lets go of them.
    bool releasesCome = true;
    // Where the last whole segment ends within the whole parts on disk: the
    // session sends a part once all of it is on disk, and on its receipt
    // lets go of the parts before the one in which that part's last whole
    // segment ends.
    qint64 sendableEnd = 0;
    bool diskFull = false;
    bool waiting = false;

    enum class Step { done, waiting, failed };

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
    void report(std::optional<QString> problem = std::nullopt) {
        const qint64 saved = indexed;
        const qint64 segments = records;
        const double seconds = indexedSeconds;
        const bool full = diskFull;
        const bool waitingForRoom = waiting;
        std::lock_guard lock(mutex);
        if (!receiver)
            return;
        MediaStreamingTail* target = receiver;
        QMetaObject::invokeMethod(
            target,
            [target, saved, segments, seconds, problem, full, waitingForRoom] {
                target->takeReport(saved, segments, seconds, problem, full, waitingForRoom);
            },
            Qt::QueuedConnection);
    }

    // Stops the copy for good; the files stay, up to the last whole segment,
    // and the space set aside beyond them goes back to the disk.
    void stop(int error) {
        stopped = true;
        held.clear();
        waiting = false;
        diskFull = isFull(error);
        const QString problem = problemText(error, folder, folderRefused, fileRefused);
        qCWarning(lcUpload).noquote() << "The copy of a recording on disk stopped:" << problem;
        for (const int fd : {partFd, indexFd}) {
            struct stat info {};
            // Cutting a file at its own size lets go of the blocks past its end.
            if (fd >= 0 && ::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size) != 0)
                qCDebug(lcUpload) << "Space set aside for the copy stays held:" << qt_error_string(errno);
        }
        closeFiles();
        dropSpares();
        report(problem);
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
            fileRefused = error == ELOOP;
            errno = error;
            if (error != ENOENT)
                return -1;
        }
        return -1;
    }

    // The folder as it is, to let go of files in: nothing when it is gone or a link.
    int folderIfThere() const {
        return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        if (indexFd < 0 || holdIndexRoom(headerSize) == Step::failed)
            return false;
        char header[headerSize];
        std::memcpy(header, indexMark, sizeof indexMark);
        qToLittleEndian<qint64>(partSize, header + 8);
        return DiskWrite::writeAll(indexFd, header, headerSize, 0);
    }

    // Whether the cloud's receipts will still let go of a part file the copy has.
    bool releaseCanCome() const { return releasesCome && releasedBelow < int(sendableEnd / partSize) + 1; }

    // Where a reservation found no room: the copy waits for a release where
    // one can come, and otherwise goes on without the space, as far as the
    // disk takes it.
    Step withoutRoom() {
        diskFull = true;
        return releaseCanCome() ? Step::waiting : Step::done;
    }

    // Space for the index up to `end`, set aside a step at a time; on a full
    // disk a spare gives its space to it.
    Step holdIndexRoom(qint64 end) {
        if (!reserving || end <= indexHeld)
            return Step::done;
        const qint64 size = std::max(indexHeld + indexStep(partSize), end);
        while (!DiskWrite::reserve(indexFd, size)) {
            if (errno == EOPNOTSUPP) {
                reserving = false;
                return Step::done;
            }
            if (!isFull(errno))
                return Step::failed;
            if (!dropSpare())
                return withoutRoom();
        }
        indexHeld = size;
        return Step::done;
    }

    // Sets space aside for the next parts while the disk has room for it.
    void topUpSpares() {
        for (int slot = 0; slot < sparesWanted && reserving; ++slot) {
            if (spares[slot])
                continue;
            const QString path = QDir(folder).filePath(spareName(prefix, slot));
            const bool refused = fileRefused;
            const int fd = openInFolder(path, O_WRONLY | O_TRUNC);
            // No spare there: the part files tell whether the copy can go on.
            if (fd < 0) {
                fileRefused = refused;
                return;
            }
            const bool set = DiskWrite::reserve(fd, partSize);
            const int error = errno;
            ::close(fd);
            if (!set) {
                // What a reservation cut short took goes back.
                ::unlink(QFile::encodeName(path).constData());
                reserving = error != EOPNOTSUPP;
                diskFull = diskFull || isFull(error);
                return;
            }
            spares[slot] = true;
            diskFull = false;
        }
    }

    // Gives one spare's space back to the disk; false when there is none.
    bool dropSpare() {
        for (int slot = 0; slot < sparesWanted; ++slot) {
            if (!spares[slot])
                continue;
            spares[slot] = false;
            const int directory = folderIfThere();
            if (directory >= 0) {
                ::unlinkat(directory, QFile::encodeName(spareName(prefix, slot)).constData(), 0);
                ::close(directory);
            }
            return true;
        }
        return false;
    }

    void dropSpares() {
        while (dropSpare()) {
        }
    }

    // A spare as the file at `path`: emptied, its space set aside again, then
    // renamed. One that is not ours (a link, another's file) is let go of,
    // never written to. Nothing in `fd` when no spare serves.
    Step takeSpare(const QString& path, int* fd) {
        *fd = -1;
        for (int slot = 0; slot < sparesWanted; ++slot) {
            if (!spares[slot])
                continue;
            spares[slot] = false;
            const int directory = AppPaths::openOwnFolder(folder);
            if (directory < 0) {
                folderRefused = errno == ELOOP || errno == ENOTDIR || errno == EPERM;
                return Step::failed;
            }
            const QByteArray spare = QFile::encodeName(spareName(prefix, slot));
            const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
            const int file = ::openat(directory, spare.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info {};
            if (file < 0 || ::fstat(file, &info) != 0 || !isOwnFile(info)) {
                if (file >= 0)
                    ::close(file);
                ::unlinkat(directory, spare.constData(), 0);
                ::close(directory);
                continue;
            }
            if (!DiskWrite::reuse(file, partSize)) {
                const int error = errno;
                ::close(file);
                ::unlinkat(directory, spare.constData(), 0);
                ::close(directory);
                if (!isFull(error) && error != EOPNOTSUPP) {
                    errno = error;
                    return Step::failed;
                }
                reserving = error != EOPNOTSUPP;
                continue;
            }
            const bool moved = ::renameat(directory, spare.constData(), directory, name.constData()) == 0 &&
                               ::fsync(directory) == 0;
            const int error = errno;
            ::close(directory);
            if (!moved) {
                ::close(file);
                errno = error;
                return Step::failed;
            }
            *fd = file;
            return Step::done;
        }
        return Step::done;
    }

    // Opens the file of part `number` for the stream to go on in: a spare if
    // one is in hand, else a new file with a part's space set aside.
    Step openPart(int number) {
        if (partFd >= 0) {
            const bool closed = ::fdatasync(partFd) == 0 && ::close(partFd) == 0;
            partFd = -1;
            partNumber = 0;
            if (!closed)
                return Step::failed;
        }
        const QString path = partPath(folder, prefix, number);
        int fd = -1;
        if (takeSpare(path, &fd) == Step::failed)
            return Step::failed;
        if (fd < 0) {
            fd = openInFolder(path, O_WRONLY);
            if (fd < 0)
                return Step::failed;
            if (reserving && !DiskWrite::reserve(fd, partSize)) {
                const int error = errno;
                reserving = error != EOPNOTSUPP;
                const Step step = isFull(error) ? withoutRoom() : reserving ? Step::failed : Step::done;
                if (step != Step::done) {
                    ::close(fd);
                    // Nothing of the stream is in it yet, and what the
                    // reservation took goes back to the disk.
                    ::unlink(QFile::encodeName(path).constData());
                    errno = error;
                    return step;
                }
            }
        }
        partFd = fd;
        partNumber = number;
        topUpSpares();
        return Step::done;
    }

    // Writes the segment's bytes at the stream's end, each into the file of its part.
    Step writeBytes(Held& segment) {
        while (segment.written < segment.bytes.size()) {
            const int number = int(written / partSize) + 1;
            if (number != partNumber) {
                const Step step = openPart(number);
                if (step != Step::done)
                    return step;
            }
            const char* data = segment.bytes.constData() + segment.written;
            const qint64 left = segment.bytes.size() - segment.written;
            const qint64 inPart = written % partSize;
            const qint64 piece = std::min(left, partSize - inPart);
            if (!DiskWrite::writeAll(partFd, data, piece, inPart))
                return Step::failed;
            runChecksum = crc32c(runChecksum, data, piece);
            segment.written += piece;
            written += piece;
            // The segment goes on in the next part file: its run in this one ends here.
            if (piece < left && written % partSize == 0)
                addRecord(written, -1, 0);
        }
        return Step::done;
    }

    Step writeSegment(Held& segment) {
        if (indexFd < 0 && !openIndex())
            return Step::failed;
        if (!segment.onDisk) {
            if (written == 0 && segment.written == 0 && !writeInitialization(segment.bytes))
                return Step::failed;
            const Step step = writeBytes(segment);
            if (step != Step::done)
                return step;
            if (partFd >= 0 && ::fdatasync(partFd) != 0)
                return Step::failed;
            // Only now, with the bytes on disk, may the index say the segment is whole.
            addRecord(written, segment.seconds, wholeSegment);
            segment.onDisk = true;
        }
        const Step room = holdIndexRoom(indexBytes + pending.size());
        if (room != Step::done)
            return room;
        if (!DiskWrite::writeAll(indexFd, pending.constData(), pending.size(), indexBytes) ||
            ::fdatasync(indexFd) != 0)
            return Step::failed;
        indexBytes += pending.size();
        pending.clear();
        ++records;
        const qint64 partStart = written / partSize * partSize;
        if (partStart > indexed / partSize * partSize)
            sendableEnd = written == partStart ? written : indexed;
        indexed = written;
        if (segment.seconds >= 0)
            indexedSeconds = segment.seconds;
        return Step::done;
    }

    // Writes the segments taken, in order, as far as the disk lets it.
    void drain() {
        while (!stopped && !held.empty()) {
            const Step step = writeSegment(held.front());
            if (step == Step::failed)
                return stop(errno);
            if (step == Step::waiting) {
                if (!waiting) {
                    waiting = true;
                    qCInfo(lcUpload) << "The disk is full: the copy of a recording waits for the cloud to "
                                        "take a part";
                    report();
                }
                return;
            }
            held.pop_front();
            waiting = false;
            report();
        }
    }

    void append(const QByteArray& segment, double endSeconds) {
        if (stopped)
            return;
        held.push_back({segment, endSeconds});
        if (held.size() == 1)
            drain();
    }

    // Lets go of the part files below `below`, each kept as a spare while
    // fewer are in hand and it is ours; segments waiting for room go on.
    void release(int below) {
        const int directory = folderIfThere();
        for (; releasedBelow < below; ++releasedBelow) {
            if (releasedBelow == partNumber && partFd >= 0) {
                ::close(partFd);
                partFd = -1;
                partNumber = 0;
            }
            if (directory < 0)
                continue;
            const QByteArray name =
                QFile::encodeName(QFileInfo(partPath(folder, prefix, releasedBelow)).fileName());
            const int slot = int(std::find(std::begin(spares), std::end(spares), false) - std::begin(spares));
            bool kept = false;
            if (!stopped && reserving && slot < sparesWanted) {
                const int file = ::openat(directory, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                struct stat info {};
                kept = file >= 0 && ::fstat(file, &info) == 0 && isOwnFile(info) &&
                       ::renameat(directory, name.constData(), directory,
                                  QFile::encodeName(spareName(prefix, slot)).constData()) == 0;
                if (file >= 0)
                    ::close(file);
                spares[slot] = kept;
            }
            if (!kept)
                ::unlinkat(directory, name.constData(), 0);
        }
        if (directory >= 0)
            ::close(directory);
        if (waiting)
            drain();
    }

    void expectNoReleases() {
        releasesCome = false;
        if (waiting)
            drain();
    }

    void discard() {
        stopped = true;
        held.clear();
        waiting = false;
        closeFiles();
        std::fill(std::begin(spares), std::end(spares), false);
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

void MediaStreamingTail::expectNoReleases() {
    Shared* shared = m_shared.get();
    m_shared->queue([shared] { shared->expectNoReleases(); });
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
                                    std::optional<QString> problem, bool diskFull, bool waitingForRoom) {
    m_saved = std::max(m_saved, saved);
    m_savedSeconds = std::max(m_savedSeconds, seconds);
    m_savedSegments = std::max(m_savedSegments, segments);
    // Once the copy stopped, its reason stands.
    if (!m_problem) {
        m_problem = problem;
        m_diskFull = diskFull;
        m_waitingForRoom = waitingForRoom;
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
