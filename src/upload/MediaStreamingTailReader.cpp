#include "upload/MediaStreamingTailReader.h"

#include "cloud/r2/MultipartLimits.h"
#include "core/AppPaths.h"
#include "upload/Crc32c.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailFiles.h"
#include "upload/Mp4Box.h"
#include "upload/Mp4Fragment.h"
#include "upload/Mp4Movie.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

namespace {

using namespace MediaStreamingTailFiles;
using SegmentEnd = MediaStreamingTailReader::SegmentEnd;
using Checked = MediaStreamingTailReader::Checked;

// The most read at once: a run of bytes is checked piece by piece.
constexpr qint64 readPiece = qint64(1) << 20;
// The most a moov, a moof or the initialization segment's copy may take; a
// recording's are a few kilobytes, so a larger one is damage.
constexpr qint64 largestStructure = qint64(1) << 20;
// The most an index may take: 24 bytes a segment, for far longer calls than anyone makes.
constexpr qint64 largestIndex = qint64(64) << 20;

// A file of the copy, open for reading. It is taken only when it is a plain
// file of its own: never through a symbolic link, nor when it has another
// name as well (a hard link would let whoever made it change the bytes a
// salvage sends, or make them someone else's), nor a FIFO, whose open would
// wait for a writer forever.
class CopyFile {
public:
    explicit CopyFile(const QString& path) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1))
            close();
        m_size = m_fd >= 0 ? qint64(info.st_size) : 0;
    }
    ~CopyFile() { close(); }
    CopyFile(const CopyFile&) = delete;
    CopyFile& operator=(const CopyFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }

    // The bytes [offset, offset + size), all of them or false.
    bool read(char* data, qint64 size, qint64 offset) const {
        while (size > 0 && m_fd >= 0) {
            const ssize_t count = ::pread(m_fd, data, size_t(size), off_t(offset));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            data += count;
            size -= count;
            offset += count;
        }
        return size == 0;
    }

    // The whole file, when it holds no more than `most` bytes.
    std::optional<QByteArray> readAll(qint64 most) const {
        if (!isOpen() || m_size > most)
            return std::nullopt;
        QByteArray bytes(qsizetype(m_size), Qt::Uninitialized);
        if (!read(bytes.data(), m_size, 0))
            return std::nullopt;
        return bytes;
    }

private:
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    qint64 m_size = 0;
};

// One record of an index, read back.
struct IndexRecord {
    qint64 end = 0;
    double seconds = -1;
    quint32 checksum = 0;
    bool whole = true;
};

struct IndexContents {
    bool firstVersion = false;
    qint64 partSize = 0;
    QList<IndexRecord> records;
    // A whole record that cannot be right (an end that goes back or is zero,
    // a run across part files, a time that is no time) stopped the reading:
    // the index breaks off there, and nothing after it is believed.
    bool broken = false;

    QList<SegmentEnd> wholeEnds() const {
        QList<SegmentEnd> ends;
        for (const IndexRecord& record : records) {
            if (record.whole)
                ends.append({record.end, record.seconds});
        }
        return ends;
    }
};

void readRecords(const QByteArray& bytes, IndexContents& index) {
    const qint64 size = index.firstVersion ? firstRecordSize : recordSize;
    qint64 previous = 0;
    for (qint64 at = 0; at + size <= bytes.size(); at += size) {
        IndexRecord record;
        record.end = qFromLittleEndian<qint64>(bytes.constData() + at);
        record.seconds = qFromLittleEndian<double>(bytes.constData() + at + 8);
        if (!index.firstVersion) {
            record.checksum = qFromLittleEndian<quint32>(bytes.constData() + at + 16);
            record.whole = (qFromLittleEndian<quint32>(bytes.constData() + at + 20) & wholeSegment) != 0;
        }
        const bool forward = record.end > previous;
        const bool timed = std::isfinite(record.seconds) && record.seconds >= -1;
        const bool crossing =
            !index.firstVersion && forward && previous / index.partSize != (record.end - 1) / index.partSize;
        if (!forward || !timed || crossing) {
            index.broken = true;
            return;
        }
        previous = record.end;
        index.records.append(record);
    }
}

// The index of a stream's copy up to its first record that cannot be right
// (one a crash cut short does not count); nothing when the file is missing,
// refused, not ours, too large, or names a part size no upload takes, which
// is refused before anything is set aside for it.
std::optional<IndexContents> readIndex(const QString& folder, const QString& prefix) {
    const CopyFile file(indexPath(folder, prefix));
    char header[headerSize];
    if (!file.isOpen() || file.size() > largestIndex || !file.read(header, headerSize, 0))
        return std::nullopt;
    IndexContents index;
    index.firstVersion = std::memcmp(header, firstIndexMark, sizeof firstIndexMark) == 0;
    if (!index.firstVersion && std::memcmp(header, indexMark, sizeof indexMark) != 0)
        return std::nullopt;
    index.partSize = qFromLittleEndian<qint64>(header + 8);
    if (index.partSize < 1 || index.partSize > MultipartLimits::largestPartSize)
        return std::nullopt;
    QByteArray records(qsizetype(file.size() - headerSize), Qt::Uninitialized);
    if (!file.read(records.data(), records.size(), headerSize))
        return std::nullopt;
    readRecords(records, index);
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

// Reads the stream's bytes from its part files, a bounded piece at a time;
// what it gives back is shorter than asked for where a file is missing,
// short or refused.
class PartReader {
public:
    PartReader(QString folder, QString prefix, qint64 partSize)
        : m_folder(std::move(folder))
        , m_prefix(std::move(prefix))
        , m_partSize(partSize) {}

    // The bytes [from, from + size), of no more than a structure's worth:
    // a box that claims more is read in part, and cannot be read whole.
    QByteArray read(qint64 from, qint64 size) {
        QByteArray bytes;
        size = std::min(size, largestStructure);
        while (size > 0) {
            const qint64 inPart = from % m_partSize;
            const qint64 piece = std::min(size, m_partSize - inPart);
            const CopyFile* file = part(from);
            if (!file || file->size() < inPart + piece)
                return bytes;
            const qsizetype had = bytes.size();
            bytes.resize(had + qsizetype(piece));
            if (!file->read(bytes.data() + had, piece, inPart))
                return bytes.left(had);
            from += piece;
            size -= piece;
        }
        return bytes;
    }

    // The checksum of the bytes [from, to), which lie in one part file; nothing when they are not all there.
    std::optional<quint32> checksum(qint64 from, qint64 to) {
        const CopyFile* file = part(from);
        const qint64 inPart = from % m_partSize;
        if (!file || file->size() < inPart + (to - from))
            return std::nullopt;
        QByteArray buffer(qsizetype(std::min(readPiece, to - from)), Qt::Uninitialized);
        quint32 crc = 0;
        for (qint64 at = from; at < to; at += buffer.size()) {
            const qint64 piece = std::min<qint64>(buffer.size(), to - at);
            if (!file->read(buffer.data(), piece, at % m_partSize))
                return std::nullopt;
            crc = crc32c(crc, buffer.constData(), piece);
        }
        return crc;
    }

    // Where the bytes held from `from` (a part's start) end: each part file
    // whole up to the part size leads on to the next.
    qint64 heldEnd(qint64 from) {
        qint64 at = from;
        while (const CopyFile* file = part(at)) {
            const qint64 size = std::min(file->size(), m_partSize - at % m_partSize);
            at += size;
            if (size == 0 || at % m_partSize != 0)
                break;
        }
        return at;
    }

private:
    // The part file that holds byte `at`, open; nothing when it is missing or refused.
    const CopyFile* part(qint64 at) {
        const qint64 number = at / m_partSize + 1;
        if (number > std::numeric_limits<int>::max())
            return nullptr;
        if (number != m_number) {
            m_number = int(number);
            m_file = std::make_unique<CopyFile>(partPath(m_folder, m_prefix, m_number));
        }
        return m_file->isOpen() ? m_file.get() : nullptr;
    }

    QString m_folder;
    QString m_prefix;
    qint64 m_partSize;
    int m_number = 0;
    std::unique_ptr<CopyFile> m_file;
};

// Walks the fragments of a stream from a place where a box begins, checking
// each before it counts: its moof whole and readable, numbered after the
// one before, its samples filling the mdat that follows it. The walk counts
// nothing from the first that fails on, but looks on past it for the last
// fragment that reads on its own, so the loss can be told in media time.
class FragmentWalk {
public:
    // `movie` times the fragments until the walk meets the stream's own moov,
    // which must then be the same bytes as `initialization` when given.
    FragmentWalk(PartReader& reader, qint64 limit, std::optional<Mp4Movie> movie, QByteArray initialization)
        : m_reader(reader)
        , m_limit(limit)
        , m_movie(std::move(movie))
        , m_initialization(std::move(initialization)) {}

    void run(qint64 from);

    // The whole segment ends counted, ascending.
    QList<SegmentEnd> ends;
    // Where the bytes that check out end.
    qint64 stop = 0;
    // Why the walk stopped counting before its limit; empty when it did not.
    QString damage;
    qint64 initEnd = -1;
    // The last whole fragment found, past the damage too.
    SegmentEnd lastSeen;

private:
    struct Step {
        // Where the next box begins; nothing when the walk cannot go on.
        std::optional<qint64> next;
        // Why this box does not count; empty when it does.
        QString fault;
        // A whole segment ends after this box.
        std::optional<SegmentEnd> end;

        static Step on(qint64 next, std::optional<SegmentEnd> end = std::nullopt) { return {next, {}, end}; }
        static Step failed(std::optional<qint64> next, QString fault) {
            return {next, std::move(fault), std::nullopt};
        }
    };

    Step step(qint64 at);
    Step atMovie(const Mp4Box& moov);
    Step atFragment(const Mp4Box& moof);
    // The box at `at`, read within the walk's limit.
    std::optional<Mp4Box> boxAt(qint64 at) {
        return Mp4Box::read(m_reader.read(at, std::min(Mp4Box::largestHeader, m_limit - at)), at, m_limit);
    }

    PartReader& m_reader;
    qint64 m_limit;
    std::optional<Mp4Movie> m_movie;
    QByteArray m_initialization;
    bool m_counting = true;
    std::optional<quint32> m_sequence;
    double m_seconds = -1;
};

void FragmentWalk::run(qint64 from) {
    stop = from;
    for (qint64 at = from; at < m_limit;) {
        Step step = this->step(at);
        if (!step.next && step.fault.isEmpty())
            step.fault = QStringLiteral("the box at byte %1 is not whole").arg(at);
        if (m_counting && !step.fault.isEmpty()) {
            damage = step.fault;
            m_counting = false;
        }
        if (step.end && step.fault.isEmpty()) {
            lastSeen = *step.end;
            if (m_counting)
                ends.append(*step.end);
        }
        if (!step.next)
            break;
        at = *step.next;
        if (m_counting)
            stop = at;
    }
}

FragmentWalk::Step FragmentWalk::step(qint64 at) {
    const std::optional<Mp4Box> box = boxAt(at);
    if (!box)
        return Step::failed(std::nullopt, {});
    if (!Mp4Box::isStreamLevel(box->type))
        return Step::failed(std::nullopt,
                            QStringLiteral("the box at byte %1 is not one of a stream's").arg(at));
    if (box->type == "moov")
        return atMovie(*box);
    if (box->type == "moof")
        return atFragment(*box);
    if (box->type == "mdat")
        return Step::failed(box->end(), QStringLiteral("the mdat at byte %1 follows no moof").arg(at));
    // A finished stream's fragment index belongs to its last segment.
    if (box->type == "mfra" && lastSeen.offset == at && m_sequence)
        return Step::on(box->end(), SegmentEnd{box->end(), lastSeen.seconds});
    return Step::on(box->end());
}

FragmentWalk::Step FragmentWalk::atMovie(const Mp4Box& moov) {
    if (m_sequence)
        return Step::failed(moov.end(),
                            QStringLiteral("the moov at byte %1 is out of place").arg(moov.start));
    Mp4Box local = moov;
    local.start = 0;
    std::optional<Mp4Movie> movie = Mp4Movie::read(m_reader.read(moov.start, moov.size), local);
    if (!movie)
        return Step::failed(moov.end(), QStringLiteral("the moov at byte %1 cannot be read").arg(moov.start));
    if (!m_initialization.isEmpty() && m_reader.read(0, m_initialization.size()) != m_initialization)
        return Step::failed(moov.end(), QStringLiteral("the initialization segment is not its copy's"));
    m_movie = std::move(movie);
    m_seconds = 0;
    initEnd = moov.end();
    return Step::on(moov.end(), SegmentEnd{moov.end(), 0});
}

FragmentWalk::Step FragmentWalk::atFragment(const Mp4Box& moof) {
    const std::optional<Mp4Box> mdat = boxAt(moof.end());
    if (!mdat)
        return Step::failed(std::nullopt, {});
    const qint64 next = mdat->type == "mdat" ? mdat->end() : moof.end();
    Mp4Box local = moof;
    local.start = 0;
    // A moof larger than a structure is read in part, and fails.
    const std::optional<Mp4Fragment> fragment = Mp4Fragment::read(m_reader.read(moof.start, moof.size), local,
                                                                  moof.start, m_movie ? &*m_movie : nullptr);
    if (!fragment)
        return Step::failed(next, QStringLiteral("the moof at byte %1 cannot be read").arg(moof.start));
    if (!fragment->fills(*mdat))
        return Step::failed(
            next,
            QStringLiteral("the samples of the fragment at byte %1 do not fill its mdat").arg(moof.start));
    if (m_counting && m_sequence && fragment->sequence <= *m_sequence)
        return Step::failed(next, QStringLiteral("the fragment at byte %1 is numbered %2 after %3")
                                      .arg(moof.start)
                                      .arg(fragment->sequence)
                                      .arg(*m_sequence));
    if (m_counting)
        m_sequence = fragment->sequence;
    if (const std::optional<double> end = m_movie ? fragment->endSeconds(*m_movie) : std::nullopt)
        m_seconds = std::max(m_seconds, *end);
    return Step::on(next, SegmentEnd{next, m_seconds});
}

// Checks one stream's copy: what MediaStreamingTailReader::check() gives.
class CopyCheck {
public:
    CopyCheck(QString folder, QString prefix)
        : m_folder(std::move(folder))
        , m_prefix(std::move(prefix))
        , m_numbers(partNumbers(m_folder, m_prefix))
        , m_index(readIndex(m_folder, m_prefix)) {}

    std::optional<Checked> run(qint64 boundary, qint64 partSize);

private:
    qint64 partSizeFor(qint64 given) const;
    bool verifyChecksums(const QList<SegmentEnd>& named);
    bool verifyFirstVersion(const QList<SegmentEnd>& named);
    void walkOn(qint64 boundary);
    qint64 walkStart(qint64 boundary) const;
    // The stream's initialization segment: its own bytes when the copy still
    // holds them and the index says where they end, else its copy in the .init file.
    QByteArray initialization();
    QByteArray initializationCopy() const;

    QString m_folder;
    QString m_prefix;
    QList<int> m_numbers;
    std::optional<IndexContents> m_index;
    std::unique_ptr<PartReader> m_reader;
    Checked m_checked;
};

std::optional<Checked> CopyCheck::run(qint64 boundary, qint64 partSize) {
    if (m_numbers.isEmpty() && !m_index)
        return std::nullopt;
    m_checked.partSize = partSizeFor(partSize);
    if (m_checked.partSize < 1)
        return std::nullopt;
    m_checked.firstByte = m_numbers.isEmpty() ? 0 : qint64(m_numbers.first() - 1) * m_checked.partSize;
    m_reader = std::make_unique<PartReader>(m_folder, m_prefix, m_checked.partSize);
    m_checked.heldEnd = m_numbers.isEmpty() ? m_checked.firstByte : m_reader->heldEnd(m_checked.firstByte);
    m_checked.verifiedEnd = m_checked.firstByte;
    const QList<SegmentEnd> named = m_index ? m_index->wholeEnds() : QList<SegmentEnd>();
    if (!named.isEmpty()) {
        m_checked.recorded = named.last();
        m_checked.initEnd = named.first().offset;
    }
    bool intact = true;
    if (m_index && !m_index->records.isEmpty())
        intact = m_index->firstVersion ? verifyFirstVersion(named) : verifyChecksums(named);
    if (intact && (!m_index || m_index->records.isEmpty() || m_index->broken))
        walkOn(boundary);
    return m_checked;
}

// The index's part size; else the one the caller knows (the acknowledged
// parts'); else a part file's that another part file follows, which is a
// whole part; else, for a copy of part file 1 alone, that file's size: the
// whole stream held, as one part.
qint64 CopyCheck::partSizeFor(qint64 given) const {
    if (m_index)
        return m_index->partSize;
    if (given > 0 && given <= MultipartLimits::largestPartSize)
        return given;
    for (qsizetype i = 0; i + 1 < m_numbers.size(); ++i) {
        const qint64 size = CopyFile(partPath(m_folder, m_prefix, m_numbers.at(i))).size();
        if (m_numbers.at(i + 1) == m_numbers.at(i) + 1 && size > 0)
            return size;
    }
    if (m_numbers == QList<int>{1})
        return CopyFile(partPath(m_folder, m_prefix, 1)).size();
    return 0;
}

// Each run of bytes against its checksum; runs in part files let go of
// before are in the cloud already.
bool CopyCheck::verifyChecksums(const QList<SegmentEnd>& named) {
    qint64 start = 0;
    for (const IndexRecord& record : m_index->records) {
        if (record.end > m_checked.firstByte) {
            const std::optional<quint32> crc = m_reader->checksum(start, record.end);
            if (!crc) {
                m_checked.damage = QStringLiteral("bytes %1 to %2 are missing").arg(start).arg(record.end);
                break;
            }
            if (*crc != record.checksum) {
                m_checked.damage =
                    QStringLiteral("bytes %1 to %2 fail their checksum").arg(start).arg(record.end);
                break;
            }
            m_checked.verifiedEnd = record.end;
        }
        start = record.end;
    }
    for (const SegmentEnd& end : named) {
        if (end.offset <= m_checked.verifiedEnd)
            m_checked.ends.append(end);
    }
    return m_checked.damage.isEmpty();
}

// An index of the first version has no checksums: the fragments from the
// first segment end in the bytes held must check out up to where the index
// says the stream ends, and a segment end counts only where the walk found one.
bool CopyCheck::verifyFirstVersion(const QList<SegmentEnd>& named) {
    qint64 from = m_checked.firstByte == 0 ? 0 : -1;
    for (const SegmentEnd& end : named) {
        if (from < 0 && end.offset >= m_checked.firstByte)
            from = end.offset;
    }
    QList<qint64> found{from};
    if (from >= 0) {
        FragmentWalk walk(*m_reader, std::min(m_checked.recorded.offset, m_checked.heldEnd),
                          from > 0 ? Mp4Movie::ofInitialization(initialization()) : std::nullopt,
                          initializationCopy());
        walk.run(from);
        m_checked.verifiedEnd = walk.stop;
        for (const SegmentEnd& end : walk.ends)
            found.append(end.offset);
        if (walk.stop < m_checked.recorded.offset)
            m_checked.damage =
                QStringLiteral("the fragments break off at byte %1%2")
                    .arg(walk.stop)
                    .arg(walk.damage.isEmpty() ? QString() : QStringLiteral(": ") + walk.damage);
    }
    QStringList unfound;
    for (const SegmentEnd& end : named) {
        if (end.offset <= m_checked.firstByte || found.contains(end.offset))
            m_checked.ends.append(end);
        else if (end.offset <= m_checked.verifiedEnd)
            unfound.append(QString::number(end.offset));
    }
    if (!unfound.isEmpty() && m_checked.damage.isEmpty())
        m_checked.damage = QStringLiteral("the index names segment ends where no fragment ends (bytes %1)")
                               .arg(unfound.join(QStringLiteral(", ")));
    return m_checked.damage.isEmpty();
}

// Where a walk may begin: the last whole segment end that checked out in
// the bytes held, else the stream's start, else the boundary the caller knows.
qint64 CopyCheck::walkStart(qint64 boundary) const {
    if (!m_checked.ends.isEmpty() && m_checked.ends.last().offset >= m_checked.firstByte)
        return m_checked.ends.last().offset;
    if (m_checked.firstByte == 0)
        return 0;
    if (boundary >= m_checked.firstByte && boundary <= m_checked.heldEnd)
        return boundary;
    return -1;
}

// No index that can be read, or one that breaks off: the fragments
// themselves say where each segment ends.
void CopyCheck::walkOn(qint64 boundary) {
    m_checked.rebuilt = true;
    QStringList damage{QStringLiteral("the index names no segment")};
    if (!m_index)
        damage = {QStringLiteral("the index is lost")};
    else if (m_index->broken && m_index->records.isEmpty())
        damage = {QStringLiteral("the index's first record cannot be right")};
    else if (m_index->broken)
        damage = {QStringLiteral("the index breaks off after byte %1").arg(m_index->records.last().end)};
    const qint64 from = walkStart(boundary);
    if (from < 0) {
        damage.append(QStringLiteral("no fragment is known to begin in the bytes held"));
        m_checked.damage = damage.join(QStringLiteral("; "));
        return;
    }
    const QByteArray initialization = from > 0 ? this->initialization() : QByteArray();
    std::optional<Mp4Movie> movie = Mp4Movie::ofInitialization(initialization);
    if (movie && m_checked.initEnd < 0)
        m_checked.initEnd = initialization.size();
    FragmentWalk walk(*m_reader, m_checked.heldEnd, std::move(movie), initializationCopy());
    walk.run(from);
    m_checked.ends.append(walk.ends);
    m_checked.verifiedEnd = std::max(m_checked.verifiedEnd, walk.stop);
    if (walk.initEnd >= 0)
        m_checked.initEnd = walk.initEnd;
    if (walk.lastSeen.offset > m_checked.recorded.offset)
        m_checked.recorded = walk.lastSeen;
    if (!walk.damage.isEmpty())
        damage.append(walk.damage);
    m_checked.damage = damage.join(QStringLiteral("; "));
}

QByteArray CopyCheck::initialization() {
    if (m_checked.firstByte == 0 && m_checked.initEnd > 0 && m_checked.initEnd <= largestStructure)
        return m_reader->read(0, m_checked.initEnd);
    return initializationCopy();
}

QByteArray CopyCheck::initializationCopy() const {
    const QByteArray bytes =
        CopyFile(initPath(m_folder, m_prefix)).readAll(largestStructure).value_or(QByteArray());
    // A first segment that is no initialization segment times nothing and is no copy of one.
    return Mp4Movie::ofInitialization(bytes) ? bytes : QByteArray();
}

} // namespace

std::optional<MediaStreamingTailReader::Stored>
MediaStreamingTailReader::stored(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind) {
    if (!AppPaths::isRealFolder(folder))
        return std::nullopt;
    const std::optional<IndexContents> index = readIndex(folder, prefixOf(meetingID, kind));
    // A zeroed index says nothing of what the copy holds, not that it holds nothing.
    if (!index || (index->records.isEmpty() && index->broken))
        return std::nullopt;
    Stored stored;
    stored.partSize = index->partSize;
    for (const SegmentEnd& end : index->wholeEnds()) {
        stored.end = end.offset;
        stored.endSeconds = end.seconds;
        ++stored.segments;
    }
    return stored;
}

bool MediaStreamingTailReader::mayHoldMedia(const QString& folder, const QUuid& meetingID,
                                            MeetingMediaKind kind) {
    if (!AppPaths::isRealFolder(folder))
        return false;
    const QString prefix = prefixOf(meetingID, kind);
    const std::optional<IndexContents> index = readIndex(folder, prefix);
    if (index && index->wholeEnds().size() >= 2)
        return true;
    const bool untold = !index || index->broken || index->records.isEmpty();
    return untold && !partNumbers(folder, prefix).isEmpty();
}

std::optional<MediaStreamingTailReader::Checked>
MediaStreamingTailReader::check(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind,
                                qint64 boundary, qint64 partSize) {
    if (!AppPaths::isRealFolder(folder))
        return std::nullopt;
    return CopyCheck(folder, prefixOf(meetingID, kind)).run(boundary, partSize);
}

std::optional<QByteArray> MediaStreamingTailReader::readPart(const QString& folder, const QUuid& meetingID,
                                                             MeetingMediaKind kind, qint64 partSize,
                                                             int number, qint64 end) {
    const qint64 start = qint64(number - 1) * partSize;
    const qint64 size = std::min(partSize, end - start);
    if (number < 1 || size <= 0 || !AppPaths::isRealFolder(folder))
        return std::nullopt;
    const CopyFile file(partPath(folder, prefixOf(meetingID, kind), number));
    // A damaged index may name a part far larger than its file, or than
    // memory: nothing is set aside for bytes the file does not hold.
    if (!file.isOpen() || file.size() < size)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!file.read(bytes.data(), size, 0))
        return std::nullopt;
    return bytes;
}

QList<QPair<QUuid, MeetingMediaKind>> MediaStreamingTailReader::listed(const QString& folder) {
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
