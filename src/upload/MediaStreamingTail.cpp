#include "upload/MediaStreamingTail.h"

#include "core/AppPaths.h"
#include "core/DiskWrite.h"
#include "upload/Crc32c.h"
#include "upload/FragmentedMp4Timeline.h"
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

// The index: a mark and the part size, then its records. An index of the
// first version holds one record per whole segment: where it ends and its
// media time. This version's records each name a run of bytes within one
// part file (from the end of the record before) with their checksum, and
// whether a whole segment ends there; a segment that crosses into another
// part file has a record at each crossing, so every part file can be
// checked on its own, whichever were let go of before it.
constexpr char firstIndexMark[8] = {'M', 'L', 'T', 'A', 'I', 'L', '0', '1'};
constexpr char indexMark[8] = {'M', 'L', 'T', 'A', 'I', 'L', '0', '2'};
constexpr qint64 headerSize = 16;
constexpr qint64 firstRecordSize = 16;
constexpr qint64 recordSize = 24;
constexpr quint32 wholeSegment = 1;

QString prefixOf(const QUuid& meetingID, MeetingMediaKind kind) {
    return meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-') + rawValue(kind);
}

QString indexPath(const QString& folder, const QString& prefix) {
    return QDir(folder).filePath(prefix + QStringLiteral(".ends"));
}

QString partPath(const QString& folder, const QString& prefix, int number) {
    return QDir(folder).filePath(prefix + QLatin1Char('-') + QString::number(number) +
                                 QStringLiteral(".part"));
}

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
}

bool readAll(int fd, char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t count = ::pread(fd, data, size_t(size), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
        offset += count;
    }
    return true;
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

namespace {

// One record of an index, read back.
struct IndexRecord {
    qint64 end = 0;
    double seconds = -1;
    std::optional<quint32> checksum;
    bool whole = true;
};

struct IndexContents {
    qint64 partSize = 0;
    QList<IndexRecord> records;
};

// The records of an index file, up to the first that cannot be right (a
// record a crash cut short, an end that goes back, a run across part
// files); nothing when the file is missing or its header is not ours.
std::optional<IndexContents> readIndex(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !file.open(fd, QIODevice::ReadOnly)) {
        ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    ::close(fd);
    if (bytes.size() < headerSize)
        return std::nullopt;
    const bool first = std::memcmp(bytes.constData(), firstIndexMark, sizeof firstIndexMark) == 0;
    if (!first && std::memcmp(bytes.constData(), indexMark, sizeof indexMark) != 0)
        return std::nullopt;
    IndexContents index;
    index.partSize = qFromLittleEndian<qint64>(bytes.constData() + 8);
    if (index.partSize < 1)
        return std::nullopt;
    const qint64 size = first ? firstRecordSize : recordSize;
    qint64 previous = 0;
    for (qint64 at = headerSize; at + size <= bytes.size(); at += size) {
        IndexRecord record;
        record.end = qFromLittleEndian<qint64>(bytes.constData() + at);
        record.seconds = qFromLittleEndian<double>(bytes.constData() + at + 8);
        if (!first) {
            record.checksum = qFromLittleEndian<quint32>(bytes.constData() + at + 16);
            record.whole = (qFromLittleEndian<quint32>(bytes.constData() + at + 20) & wholeSegment) != 0;
        }
        const bool backwards = first ? record.end < previous : record.end <= previous;
        const bool crossing = !first && (previous / index.partSize) != ((record.end - 1) / index.partSize);
        if (backwards || crossing)
            break;
        previous = record.end;
        index.records.append(record);
    }
    return index;
}

// The numbers of the part files the folder holds of a stream, ascending;
// a link or anything else in a part file's place counts, and fails its read.
QList<int> partNumbers(const QString& folder, const QString& prefix) {
    QList<int> numbers;
    const QDir directory(folder);
    const QString start = prefix + QLatin1Char('-');
    for (const QString& name :
         directory.entryList({start + QStringLiteral("*.part")}, QDir::Files | QDir::System | QDir::Hidden)) {
        bool ok = false;
        const int number = QStringView(name).mid(start.size()).chopped(5).toInt(&ok);
        if (ok && number >= 1)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Reads the stream's bytes from its part files; what it gives back is
// shorter than asked for where a file is missing, short or not a plain file.
class PartReader {
public:
    PartReader(QString folder, QString prefix, qint64 partSize)
        : m_folder(std::move(folder))
        , m_prefix(std::move(prefix))
        , m_partSize(partSize) {}
    ~PartReader() { closeFile(); }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    QByteArray read(qint64 from, qint64 size) {
        QByteArray bytes;
        while (size > 0) {
            const int number = int(from / m_partSize) + 1;
            const qint64 inPart = from % m_partSize;
            const qint64 piece = std::min(size, m_partSize - inPart);
            if (!openPart(number))
                return bytes;
            QByteArray run(qsizetype(piece), Qt::Uninitialized);
            if (!readAll(m_fd, run.data(), piece, inPart))
                return bytes;
            bytes += run;
            from += piece;
            size -= piece;
        }
        return bytes;
    }

private:
    bool openPart(int number) {
        if (number == m_number)
            return m_fd >= 0;
        closeFile();
        m_number = number;
        m_fd = ::open(QFile::encodeName(partPath(m_folder, m_prefix, number)).constData(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)))
            closeFile();
        return m_fd >= 0;
    }
    void closeFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QString m_folder;
    QString m_prefix;
    qint64 m_partSize;
    int m_number = 0;
    int m_fd = -1;
};

// The top-level boxes a stream of fragmented MP4 is made of.
bool isStreamBox(const QByteArray& type) {
    static const QList<QByteArray> types{"ftyp", "moov", "moof", "mdat", "styp", "sidx",
                                         "free", "skip", "prft", "emsg", "mfra"};
    return types.contains(type);
}

// Walks the boxes of the stream from `from`, where a box is known to begin:
// each box must be one of a stream's and all there. Calls `atBox` with the
// end of each whole box and its type, and stops at the first box that is
// not whole or not a stream's, or at `limit`; returns where it stopped.
qint64 walkBoxes(PartReader& reader, qint64 from, qint64 limit,
                 const std::function<void(qint64 start, qint64 end, const QByteArray& type)>& atBox) {
    qint64 at = from;
    while (at + 8 <= limit) {
        const QByteArray header = reader.read(at, 16);
        if (header.size() < 8)
            break;
        quint64 size = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (size == 1 && header.size() == 16)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        if (!isStreamBox(type) || size < 8 || qint64(size) > limit - at)
            break;
        // The box's last byte must be there too.
        if (reader.read(at + qint64(size) - 1, 1).size() != 1)
            break;
        atBox(at, at + qint64(size), type);
        at += qint64(size);
    }
    return at;
}

} // namespace

std::optional<MediaStreamingTail::Stored>
MediaStreamingTail::stored(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind) {
    if (!AppPaths::isRealFolder(folder))
        return std::nullopt;
    const std::optional<IndexContents> index = readIndex(indexPath(folder, prefixOf(meetingID, kind)));
    if (!index)
        return std::nullopt;
    Stored stored;
    stored.partSize = index->partSize;
    for (const IndexRecord& record : index->records) {
        if (!record.whole)
            continue;
        stored.end = record.end;
        stored.endSeconds = record.seconds;
        ++stored.segments;
    }
    return stored;
}

std::optional<MediaStreamingTail::Checked> MediaStreamingTail::check(const QString& folder,
                                                                     const QUuid& meetingID,
                                                                     MeetingMediaKind kind, qint64 boundary,
                                                                     qint64 partSize) {
    if (!AppPaths::isRealFolder(folder))
        return std::nullopt;
    const QString prefix = prefixOf(meetingID, kind);
    const QList<int> numbers = partNumbers(folder, prefix);
    const std::optional<IndexContents> index = readIndex(indexPath(folder, prefix));
    if (numbers.isEmpty() && !index)
        return std::nullopt;
    Checked checked;
    checked.partSize = index ? index->partSize : partSize;
    if (checked.partSize < 1) {
        // Without an index, a part file that another follows is a whole part.
        if (numbers.size() < 2)
            return std::nullopt;
        checked.partSize = QFileInfo(partPath(folder, prefix, numbers.first())).size();
        if (checked.partSize < 1)
            return std::nullopt;
    }
    checked.firstByte = numbers.isEmpty() ? 0 : qint64(numbers.first() - 1) * checked.partSize;
    PartReader reader(folder, prefix, checked.partSize);
    // Segment ends the index names, and the last whole one.
    QList<SegmentEnd> named;
    if (index) {
        for (const IndexRecord& record : index->records) {
            if (record.whole)
                named.append({record.end, record.seconds});
        }
    }
    if (!named.isEmpty()) {
        checked.recorded = named.last();
        checked.initEnd = named.first().offset;
    }

    if (index && !index->records.isEmpty() && index->records.first().checksum) {
        // Each run of bytes against its checksum; runs in part files let go
        // of before are in the cloud already.
        qint64 start = 0;
        checked.verifiedEnd = checked.firstByte;
        for (const IndexRecord& record : index->records) {
            if (record.end <= checked.firstByte) {
                start = record.end;
                continue;
            }
            const QByteArray bytes = reader.read(start, record.end - start);
            if (bytes.size() != record.end - start) {
                checked.damage = QStringLiteral("bytes %1 to %2 are missing").arg(start).arg(record.end);
                break;
            }
            if (crc32c(0, bytes.constData(), bytes.size()) != *record.checksum) {
                checked.damage =
                    QStringLiteral("bytes %1 to %2 fail their checksum").arg(start).arg(record.end);
                break;
            }
            checked.verifiedEnd = start = record.end;
        }
        for (const SegmentEnd& end : named) {
            if (end.offset <= checked.verifiedEnd)
                checked.ends.append(end);
        }
        return checked;
    }

    if (index && !index->records.isEmpty()) {
        // An index of the first version has no checksums: the boxes after
        // the first segment end in the bytes held must be whole and lead from
        // one segment end to the next.
        qint64 from = checked.firstByte == 0 ? 0 : -1;
        for (const SegmentEnd& end : named) {
            if (from < 0 && end.offset >= checked.firstByte)
                from = end.offset;
        }
        checked.verifiedEnd = from < 0 ? checked.firstByte : from;
        if (from >= 0) {
            const qint64 stop =
                walkBoxes(reader, from, checked.recorded.offset, [](qint64, qint64, const QByteArray&) {});
            checked.verifiedEnd = stop;
            if (stop < checked.recorded.offset)
                checked.damage = QStringLiteral("the boxes break off at byte %1").arg(stop);
        }
        for (const SegmentEnd& end : named) {
            if (end.offset <= checked.verifiedEnd)
                checked.ends.append(end);
        }
        return checked;
    }

    // No index that can be read: the fragments themselves say where each
    // segment ends, walked from a place where one is known to begin. The
    // media time is known when the walk starts with the stream's own
    // initialization segment.
    checked.rebuilt = true;
    checked.damage =
        index ? QStringLiteral("the index names no segment") : QStringLiteral("the index is lost");
    if (boundary < checked.firstByte || numbers.isEmpty()) {
        checked.verifiedEnd = checked.firstByte;
        return checked;
    }
    const qint64 last = qint64(numbers.last()) * checked.partSize;
    FragmentedMp4Timeline timeline;
    bool timed = boundary == 0;
    qint64 fragmentStart = -1;
    checked.verifiedEnd = boundary;
    walkBoxes(reader, boundary, last, [&](qint64 start, qint64 end, const QByteArray& type) {
        if (type == "moov" && timed) {
            timeline.read(reader.read(0, end));
            checked.ends.append({end, 0});
            checked.initEnd = end;
        } else if (type == "moof") {
            fragmentStart = start;
        } else if (type == "mdat" && fragmentStart >= 0) {
            std::optional<double> seconds;
            if (timed)
                seconds = timeline.read(reader.read(fragmentStart, end - fragmentStart));
            checked.ends.append({end, seconds.value_or(-1)});
            fragmentStart = -1;
        } else if (type == "mfra" && fragmentStart < 0 && !checked.ends.isEmpty()) {
            // A finished stream's fragment index belongs to its last segment.
            checked.ends.append({end, checked.ends.last().seconds});
        }
        if (fragmentStart < 0)
            checked.verifiedEnd = end;
    });
    if (!checked.ends.isEmpty())
        checked.recorded = checked.ends.last();
    return checked;
}

std::optional<QByteArray> MediaStreamingTail::readPart(const QString& folder, const QUuid& meetingID,
                                                       MeetingMediaKind kind, qint64 partSize, int number,
                                                       qint64 end) {
    const qint64 start = qint64(number - 1) * partSize;
    const qint64 size = std::min(partSize, end - start);
    if (number < 1 || size <= 0 || !AppPaths::isRealFolder(folder))
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(partPath(folder, prefixOf(meetingID, kind), number)).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // A damaged index may name a part far larger than its file, or than
    // memory: nothing is set aside for bytes the file does not hold.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < size) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const bool complete = readAll(fd, bytes.data(), size, 0);
    ::close(fd);
    if (!complete)
        return std::nullopt;
    return bytes;
}

void MediaStreamingTail::remove(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind) {
    removeFiles(folder, prefixOf(meetingID, kind));
    // The folder is there only while something is kept.
    QDir(folder).rmdir(folder);
}

bool MediaStreamingTail::mayHoldMedia(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind) {
    const std::optional<Stored> copy = stored(folder, meetingID, kind);
    if (copy && copy->holdsMedia())
        return true;
    return (!copy || copy->segments == 0) && AppPaths::isRealFolder(folder) &&
           !partNumbers(folder, prefixOf(meetingID, kind)).isEmpty();
}

QList<QPair<QUuid, MeetingMediaKind>> MediaStreamingTail::listed(const QString& folder) {
    QList<QPair<QUuid, MeetingMediaKind>> streams;
    if (!AppPaths::isRealFolder(folder))
        return streams;
    const QDir directory(folder);
    // A stream's index, or any of its part files: a copy whose index was
    // lost is a copy still.
    for (const QString& name : directory.entryList({QStringLiteral("*.ends"), QStringLiteral("*.part")},
                                                   QDir::Files | QDir::System | QDir::Hidden)) {
        if (name.size() < 38 || name.at(36) != QLatin1Char('-'))
            continue;
        const QUuid meetingID(QStringView(name).left(36));
        const QString kind = name.mid(37).section(QLatin1Char('.'), 0, 0).section(QLatin1Char('-'), 0, 0);
        if (meetingID.isNull())
            continue;
        std::optional<MeetingMediaKind> found;
        if (kind == rawValue(MeetingMediaKind::screen))
            found = MeetingMediaKind::screen;
        else if (kind == rawValue(MeetingMediaKind::audio))
            found = MeetingMediaKind::audio;
        if (found && !streams.contains(QPair<QUuid, MeetingMediaKind>(meetingID, *found)))
            streams.append({meetingID, *found});
    }
    return streams;
}

} // namespace murlane
