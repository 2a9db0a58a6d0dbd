#include "upload/MediaStreamingUploadJournal.h"

#include "core/AppPaths.h"
#include "core/DiskWrite.h"
#include "core/RegularFile.h"
#include "model/FileSystemError.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "upload/MediaStreamingTail.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

namespace {

Q_LOGGING_CATEGORY(lcJournal, "murlane.upload.journal")

MurlaneError unreadable() {
    return MurlaneError::invalidResponse(
        QStringLiteral("The active upload journal is unreadable. It was left untouched for recovery."));
}

// A readable envelope of a version other than ours.
struct UnsupportedVersion {
    qint64 version;
};

QList<ActiveMediaUploadJournalEntry> decodeEnvelope(const QByteArray& bytes) {
    QJsonObject envelope;
    try {
        envelope = json::objectFromBytes(bytes);
        const qint64 version = json::requireInt64(envelope, QLatin1StringView("version"));
        if (version != 1)
            throw UnsupportedVersion{version};
        const QJsonValue uploads = envelope.value(QLatin1StringView("uploads"));
        if (!uploads.isArray())
            throw unreadable();
        QList<ActiveMediaUploadJournalEntry> entries;
        for (const QJsonValue& row : uploads.toArray()) {
            if (!row.isObject())
                throw unreadable();
            entries.append(ActiveMediaUploadJournalEntry::fromJson(row.toObject()));
        }
        return entries;
    } catch (const JsonDecodeError&) {
        throw unreadable();
    }
}

// A write of the journal's files that failed, in the user's words: which
// file and what the system said go to the log, never to the user, who
// never chose those names.
class WriteError : public FileSystemError {
public:
    WriteError(QString text, bool diskIsFull)
        : FileSystemError(std::move(text))
        , m_diskIsFull(diskIsFull) {}
    bool diskIsFull() const { return m_diskIsFull; }

private:
    bool m_diskIsFull;
};

// A write that failed: what it did, on which file, and the system's reason.
struct WriteFailure {
    QString action;
    QString path;
    int error = 0;

    bool diskIsFull() const { return error == ENOSPC || error == EDQUOT; }
    // For the log.
    QString detail() const { return FileSystemError::fromErrno(action, path, error).message(); }
    WriteError toError() const {
        if (diskIsFull())
            return WriteError(
                QStringLiteral("The disk of this computer is full, so Murlane could not update its upload "
                               "journal."),
                true);
        return WriteError(QStringLiteral("Murlane could not update its upload journal on this computer: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(error))),
                          false);
    }
};

// Writes bytes to a new private file beside the journal and renames it into
// place, so the journal is replaced whole or not at all and is never, not even
// for a moment, readable by anyone but its owner.
std::optional<WriteFailure> writePrivateFileAtomically(const QString& path, const QByteArray& bytes) {
    QByteArray templateName = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(templateName.data());
    if (fd < 0)
        return WriteFailure{QStringLiteral("Could not create"), path, errno};
    const QString temporaryPath = QFile::decodeName(templateName);
    auto fail = [&](const QString& action) {
        const int error = errno;
        ::close(fd);
        ::unlink(templateName.constData());
        return WriteFailure{action, temporaryPath, error};
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return fail(QStringLiteral("Could not restrict the permissions of"));
    if (!DiskWrite::writeAll(fd, bytes.constData(), bytes.size(), 0) || ::fsync(fd) != 0)
        return fail(QStringLiteral("Could not write"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(templateName.constData());
        return WriteFailure{QStringLiteral("Could not write"), temporaryPath, error};
    }
    if (::rename(templateName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(templateName.constData());
        return WriteFailure{QStringLiteral("Could not replace"), path, error};
    }
    // The new name on disk too: a receipt must outlast a power cut as surely
    // as the copy whose bytes it lets go of.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

// The room a journal of a long call needs to be written anew, beside the
// old one, while the disk is full.
constexpr qint64 journalRoom = 1024 * 1024;

} // namespace

MediaStreamingUploadJournal::MediaStreamingUploadJournal(QString filePath, QUuid launchID)
    : m_filePath(std::move(filePath))
    , m_launchID(launchID) {}

QString MediaStreamingUploadJournal::defaultFilePath() {
    return QDir(AppPaths::supportFolder()).filePath(QStringLiteral("active-media-uploads.json"));
}

QUuid MediaStreamingUploadJournal::currentLaunchID() {
    static const QUuid launchID = QUuid::createUuid();
    return launchID;
}

MediaStreamingUploadJournal& MediaStreamingUploadJournal::shared() {
    static MediaStreamingUploadJournal journal(defaultFilePath(), currentLaunchID());
    return journal;
}

bool MediaStreamingUploadJournal::record(const MediaMultipartUpload& upload,
                                         const MediaStreamingMeetingDescriptor& descriptor,
                                         const QDateTime& createdAt) {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    const bool known =
        std::any_of(entries.cbegin(), entries.cend(),
                    [&](const ActiveMediaUploadJournalEntry& row) { return row.matches(upload); });
    MediaMultipartUpload intent = upload;
    intent.uploadID.clear();
    const auto intentRow =
        std::find_if(entries.begin(), entries.end(), [&](const ActiveMediaUploadJournalEntry& row) {
            return row.isIntent() && row.matches(intent);
        });
    if (!known && !upload.uploadID.isEmpty() && intentRow != entries.end()) {
        intentRow->uploadID = upload.uploadID;
        intentRow->objectKey = upload.objectKey;
        intentRow->contentType = upload.contentType;
    } else if (!known) {
        ActiveMediaUploadJournalEntry row;
        row.backend = upload.backend;
        row.storageScope = upload.storageScope;
        row.meetingID = upload.meetingID;
        row.kind = rawValue(upload.kind);
        row.uploadID = upload.uploadID;
        row.objectKey = upload.objectKey;
        row.contentType = upload.contentType;
        row.launchID = m_launchID;
        row.createdAt = createdAt;
        row.meetingStartedAt = descriptor.startedAt;
        row.callApp = descriptor.callApp;
        row.callTitle = descriptor.callTitle;
        entries.append(row);
    }
    try {
        persistLocked(entries);
        return true;
    } catch (const WriteError& error) {
        if (!error.diskIsFull())
            throw;
    }
    // A recording must not fail for a disk that is full: its upload goes on,
    // named by a row in memory until a write finds room again.
    if (!m_unwrittenRows)
        qCWarning(lcJournal)
            << "The disk is full: the upload journal keeps its rows in memory until there is "
               "room";
    keepRowsInMemoryLocked(entries);
    std::lock_guard meetings(m_unwrittenMeetingsMutex);
    m_unwrittenMeetings.insert(upload.meetingID);
    return false;
}

bool MediaStreamingUploadJournal::holdsUnwrittenRows(const QUuid& meetingID) const {
    std::lock_guard meetings(m_unwrittenMeetingsMutex);
    return m_unwrittenMeetings.contains(meetingID);
}

bool MediaStreamingUploadJournal::writeUnwritten() {
    std::lock_guard lock(m_mutex);
    if (!m_unwrittenRows && m_unwritten.isEmpty() && m_unwrittenParts.isEmpty())
        return true;
    try {
        persistLocked(loadLocked());
        return true;
    } catch (...) {
        return false;
    }
}

void MediaStreamingUploadJournal::keepRowsInMemoryLocked(
    const QList<ActiveMediaUploadJournalEntry>& entries) {
    m_unwrittenRows = entries;
    // A meeting whose rows went (a cancel, a finish) has nothing left to write.
    std::lock_guard meetings(m_unwrittenMeetingsMutex);
    m_unwrittenMeetings.removeIf([&](const QUuid& meetingID) {
        return std::none_of(entries.cbegin(), entries.cend(), [&](const ActiveMediaUploadJournalEntry& row) {
            return row.meetingID == meetingID;
        });
    });
}

void MediaStreamingUploadJournal::markCompleted(const MediaMultipartUpload& upload,
                                                const MediaStreamingMediaResult& result, const QDateTime& at,
                                                std::optional<double> seconds,
                                                std::optional<SalvagePlan::Loss> loss) {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    for (ActiveMediaUploadJournalEntry& row : entries) {
        if (!row.matches(upload))
            continue;
        row.completedObjectKey = result.objectKey;
        row.completedByteCount = result.byteCount;
        row.completedPartCount = result.partCount;
        row.completedAt = at;
        row.completedSeconds = seconds;
        row.completedLoss = loss;
        persistLocked(entries);
        return;
    }
    throw MurlaneError::invalidResponse(
        QStringLiteral("The completed R2 object has no active recovery journal entry."));
}

void MediaStreamingUploadJournal::markCut(const MediaMultipartUpload& upload, qint64 end, double seconds) {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    for (ActiveMediaUploadJournalEntry& row : entries) {
        if (!row.matches(upload))
            continue;
        row.cutAt = end;
        row.cutAtSeconds = seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
        persistLocked(entries);
        return;
    }
    throw MurlaneError::invalidResponse(
        QStringLiteral("The salvaged R2 object has no active recovery journal entry."));
}

bool MediaStreamingUploadJournal::recordPart(const MediaMultipartUpload& upload,
                                             const MediaUploadedPart& part) {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    const bool named =
        std::any_of(entries.cbegin(), entries.cend(),
                    [&](const ActiveMediaUploadJournalEntry& row) { return row.matches(upload); });
    if (!named)
        return false;
    m_unwritten.removeIf(
        [&](const auto& kept) { return kept.second.partNumber == part.partNumber && kept.first == upload; });
    m_unwritten.append({upload, part});
    persistLocked(entries);
    const QString prefix = partFilePrefix(upload);
    if (QFileInfo::exists(
            QDir(partFolder()).filePath(prefix + QString::number(part.partNumber) + QStringLiteral(".part"))))
        forgetPartBytesLocked(prefix, part.partNumber);
    return true;
}

void MediaStreamingUploadJournal::applyUnwrittenLocked(QList<ActiveMediaUploadJournalEntry>& entries) const {
    for (const auto& [upload, part] : m_unwritten) {
        for (ActiveMediaUploadJournalEntry& row : entries) {
            if (!row.matches(upload))
                continue;
            row.uploadedParts.removeIf(
                [&](const MediaUploadedPart& known) { return known.partNumber == part.partNumber; });
            row.uploadedParts.append(part);
            break;
        }
    }
}

QString MediaStreamingUploadJournal::reserveFilePath() const {
    const QFileInfo journal(m_filePath);
    return journal.dir().filePath(journal.completeBaseName() + QStringLiteral(".reserve"));
}

void MediaStreamingUploadJournal::setAsideRoom(qint64 partBytes) {
    std::lock_guard lock(m_mutex);
    m_reserveSize = journalRoom + std::max<qint64>(partBytes, 0);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (AppPaths::ensurePrivateFolder(folder))
        topUpReserveLocked();
}

void MediaStreamingUploadJournal::topUpReserveLocked() const {
    if (m_reserveSize <= 0)
        return;
    // A link in the reserve's place loses the name to a reserve of our own;
    // the file it led to is never grown.
    const int fd = RegularFile::openOwnReplacingLinks(AT_FDCWD, reserveFilePath(), O_RDWR | O_CREAT);
    if (fd < 0)
        return;
    struct stat info {};
    // Whatever the disk has room for now; the rest as space returns.
    if (::fstat(fd, &info) == 0 && info.st_size < m_reserveSize)
        DiskWrite::allocate(fd, m_reserveSize);
    ::close(fd);
}

bool MediaStreamingUploadJournal::giveBackReserveLocked(qint64 bytes) const {
    // Through a link it would shorten someone else's file.
    const int fd = RegularFile::openOwn(AT_FDCWD, reserveFilePath(), O_RDWR);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool gave = ::fstat(fd, &info) == 0 && info.st_size > 0 &&
                      ::ftruncate(fd, std::max<off_t>(0, info.st_size - off_t(bytes))) == 0;
    ::close(fd);
    return gave;
}

template <typename Write> void MediaStreamingUploadJournal::withRoomLocked(qint64 room, const Write& write) {
    while (true) {
        const std::optional<WriteFailure> failure = write();
        if (!failure)
            return;
        if (!failure->diskIsFull() || !giveBackReserveLocked(room)) {
            // Once per kind of failure: a disk that stays full is tried again and again.
            const QString kind = failure->action + QLatin1Char(' ') + QString::number(failure->error);
            if (kind != m_failureLogged) {
                m_failureLogged = kind;
                qCWarning(lcJournal).noquote()
                    << "A write of the upload journal failed:" << failure->detail();
            }
            throw failure->toError();
        }
        qCInfo(lcJournal) << "The disk is full; the upload journal takes room from its reserve";
    }
}

void MediaStreamingUploadJournal::keepPartBytes(const MediaMultipartUpload& upload, int partNumber,
                                                const QByteArray& bytes) {
    std::lock_guard lock(m_mutex);
    try {
        writePartFileLocked(upload, partNumber, bytes);
    } catch (const WriteError& error) {
        if (!error.diskIsFull())
            throw;
        // Only the upload's latest part is of use to a salvage, and it is
        // written before the receipt that names it.
        m_unwrittenParts.removeIf([&](const UnwrittenPart& kept) { return kept.upload == upload; });
        m_unwrittenParts.append(UnwrittenPart{upload, partNumber, bytes});
        return;
    }
    topUpReserveLocked();
}

void MediaStreamingUploadJournal::writePartFileLocked(const MediaMultipartUpload& upload, int partNumber,
                                                      const QByteArray& bytes) {
    const QString folder = partFolder();
    const QString path =
        QDir(folder).filePath(partFilePrefix(upload) + QString::number(partNumber) + QStringLiteral(".part"));
    withRoomLocked(bytes.size(), [&]() -> std::optional<WriteFailure> {
        // Like the copy's, a folder of the program's own, never reached through a link.
        const int directory = AppPaths::openOwnFolder(folder);
        if (directory < 0)
            return WriteFailure{QStringLiteral("Could not create the folder"), folder, errno};
        const int fd =
            RegularFile::openOwnReplacingLinks(directory, QFileInfo(path).fileName(), O_WRONLY | O_CREAT);
        const int opened = errno;
        ::close(directory);
        if (fd < 0)
            return WriteFailure{QStringLiteral("Could not create"), path, opened};
        if (::ftruncate(fd, 0) != 0 || !DiskWrite::writeAll(fd, bytes.constData(), bytes.size(), 0) ||
            ::fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return WriteFailure{QStringLiteral("Could not write"), path, error};
        }
        ::close(fd);
        return std::nullopt;
    });
}

void MediaStreamingUploadJournal::writeUnwrittenPartsLocked() {
    for (const UnwrittenPart& kept : std::exchange(m_unwrittenParts, {})) {
        try {
            writePartFileLocked(kept.upload, kept.partNumber, kept.bytes);
        } catch (...) {
            m_unwrittenParts.append(kept);
        }
    }
}

void MediaStreamingUploadJournal::setMeetingStart(const QUuid& meetingID, const QDateTime& startedAt) {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    bool changed = false;
    for (ActiveMediaUploadJournalEntry& row : entries) {
        if (row.meetingID != meetingID || row.launchID != m_launchID || row.meetingStartedAt == startedAt)
            continue;
        row.meetingStartedAt = startedAt;
        changed = true;
    }
    if (changed)
        persistLocked(entries);
}

void MediaStreamingUploadJournal::remove(const QList<MediaMultipartUpload>& uploads) {
    if (uploads.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    entries.removeIf([&](const ActiveMediaUploadJournalEntry& row) { return row.matchesAny(uploads); });
    persistLocked(entries);
    for (const MediaMultipartUpload& upload : uploads) {
        forgetPartBytesLocked(partFilePrefix(upload), std::nullopt);
        const bool named =
            std::any_of(entries.cbegin(), entries.cend(), [&](const ActiveMediaUploadJournalEntry& row) {
                return row.meetingID == upload.meetingID && row.kind == rawValue(upload.kind);
            });
        if (!named)
            MediaStreamingTail::remove(tailFolder(), upload.meetingID, upload.kind);
    }
}

QString MediaStreamingUploadJournal::tailFolder() const {
    return QFileInfo(m_filePath).absoluteDir().filePath(QStringLiteral("active-media-tails"));
}

QString MediaStreamingUploadJournal::partFolder() const {
    return QFileInfo(m_filePath).absoluteDir().filePath(QStringLiteral("active-media-parts"));
}

QString MediaStreamingUploadJournal::partFilePrefix(const MediaMultipartUpload& upload) {
    // Upload ids are the backend's texts; a digest makes a file name of them.
    const QByteArray identity = (rawValue(upload.backend) + QLatin1Char('\n') + upload.storageScope +
                                 QLatin1Char('\n') + upload.uploadID)
                                    .toUtf8();
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16);
    return upload.meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-') +
           rawValue(upload.kind) + QLatin1Char('-') + QString::fromLatin1(digest) + QLatin1Char('-');
}

std::optional<QByteArray> MediaStreamingUploadJournal::keptPartBytes(const MediaMultipartUpload& upload,
                                                                     int partNumber) const {
    // What stands there through a link is no part of ours: it is never sent.
    const int fd = RegularFile::openOwn(
        AT_FDCWD,
        QDir(partFolder())
            .filePath(partFilePrefix(upload) + QString::number(partNumber) + QStringLiteral(".part")),
        O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.readAll();
}

QHash<int, qint64> MediaStreamingUploadJournal::keptPartSizes(const MediaMultipartUpload& upload) const {
    QHash<int, qint64> sizes;
    const QDir folder(partFolder());
    const QString prefix = partFilePrefix(upload);
    for (const QFileInfo& file :
         folder.entryInfoList({prefix + QStringLiteral("*.part")}, QDir::Files | QDir::NoSymLinks)) {
        bool ok = false;
        const int number = QStringView(file.fileName()).mid(prefix.size()).chopped(5).toInt(&ok);
        if (ok && number >= 1)
            sizes.insert(number, file.size());
    }
    return sizes;
}

void MediaStreamingUploadJournal::forgetPartBytesLocked(const QString& prefix,
                                                        std::optional<int> below) const {
    QDir folder(partFolder());
    if (!folder.exists())
        return;
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.part")}, QDir::Files)) {
        const int number = QStringView(name).mid(prefix.size()).chopped(5).toInt();
        if (!below || number < *below)
            folder.remove(name);
    }
    // The folder is there only while something is kept.
    folder.rmdir(folder.absolutePath());
}

QList<ActiveMediaUploadJournalEntry> MediaStreamingUploadJournal::entriesFromPreviousLaunches() {
    std::lock_guard lock(m_mutex);
    QList<ActiveMediaUploadJournalEntry> entries = loadLocked();
    entries.removeIf([&](const ActiveMediaUploadJournalEntry& row) { return row.launchID == m_launchID; });
    return entries;
}

QList<ActiveMediaUploadJournalEntry> MediaStreamingUploadJournal::load() {
    std::lock_guard lock(m_mutex);
    return loadLocked();
}

void MediaStreamingUploadJournal::persist(const QList<ActiveMediaUploadJournalEntry>& entries) {
    std::lock_guard lock(m_mutex);
    persistLocked(entries);
}

QList<ActiveMediaUploadJournalEntry> MediaStreamingUploadJournal::loadLocked() {
    if (m_unwrittenRows)
        return *m_unwrittenRows;
    const RegularFile::Contents contents = RegularFile::read(m_filePath, -1, RegularFile::Links::refuse);
    switch (contents.status) {
    case RegularFile::Status::missing:
        return {};
    case RegularFile::Status::notRegular:
        // A FIFO would block open() for good, and holds no uploads anyway; a
        // link may lead to a file of the user's. Either reads as no journal,
        // and the next write puts a journal of our own in its place (a
        // rename, which leaves the file that stood there as it was).
        qCWarning(lcJournal).noquote() << QStringLiteral("The upload journal %1 is %2; it was not read.")
                                              .arg(m_filePath, contents.error);
        return {};
    case RegularFile::Status::failed:
    case RegularFile::Status::tooLarge: // read without a limit: never
        throw unreadable();
    case RegularFile::Status::read:
        break;
    }
    try {
        return decodeEnvelope(contents.bytes);
    } catch (const UnsupportedVersion& unsupported) {
        setAsideLocked(unsupported.version);
        return {};
    }
}

void MediaStreamingUploadJournal::setAsideLocked(qint64 version) {
    const QFileInfo journal(m_filePath);
    const QString stem = journal.completeBaseName() + QStringLiteral(".version-") + QString::number(version);
    const QString suffix = QStringLiteral(".") + journal.suffix();
    QString asidePath = journal.dir().filePath(stem + suffix);
    for (int copy = 2; QFileInfo::exists(asidePath) || QFileInfo(asidePath).isSymLink(); ++copy)
        asidePath = journal.dir().filePath(stem + QLatin1Char('-') + QString::number(copy) + suffix);
    // A rename, not a copy: the file is kept whole, and the name it had is free
    // for the new journal. Should even that fail, nothing may be overwritten.
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(asidePath).constData()) != 0)
        throw MurlaneError::invalidResponse(
            QStringLiteral("The active upload journal uses an unsupported version."));
    m_notice = QStringLiteral("The upload journal was written by another version of Murlane. It was kept as "
                              "\"%1\" and a new one was started; uploads it names were not touched.")
                   .arg(QFileInfo(asidePath).fileName());
}

QString MediaStreamingUploadJournal::takeNotice() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_notice, QString());
}

bool MediaStreamingUploadJournal::Claims::claim(const QUuid& meetingID) {
    std::lock_guard lock(m_mutex);
    if (m_claimed.contains(meetingID))
        return false;
    m_claimed.insert(meetingID);
    return true;
}

void MediaStreamingUploadJournal::Claims::unclaim(const QUuid& meetingID) {
    std::lock_guard lock(m_mutex);
    m_claimed.remove(meetingID);
}

bool MediaStreamingUploadJournal::Claims::isClaimed(const QUuid& meetingID) {
    std::lock_guard lock(m_mutex);
    return m_claimed.contains(meetingID);
}

void MediaStreamingUploadJournal::removeStaleTemporaryFiles() {
    std::lock_guard lock(m_mutex);
    const QFileInfo journal(m_filePath);
    // mkstemp's six characters, after the journal's own name and a dot.
    static const QRegularExpression pattern(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    const QString prefix = journal.fileName();
    const QStringList names =
        journal.dir().entryList({prefix + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!pattern.match(QStringView(name).mid(prefix.size())).hasMatch())
            continue;
        // Every write of this process holds the lock, so none of these is in use.
        ::unlink(QFile::encodeName(journal.dir().filePath(name)).constData());
    }
    // Space set aside for a journal that is gone is of no use to anyone.
    if (!QFileInfo::exists(m_filePath))
        ::unlink(QFile::encodeName(reserveFilePath()).constData());
    const bool kept = QDir(partFolder()).exists() || AppPaths::isRealFolder(tailFolder());
    if (!kept)
        return;
    QList<ActiveMediaUploadJournalEntry> rows;
    try {
        rows = loadLocked();
    } catch (...) {
        // An unreadable journal names nothing for certain: everything stays.
        return;
    }
    removeUnnamedPartBytesLocked(rows);
    removeUnnamedTailsLocked(rows);
}

void MediaStreamingUploadJournal::removeUnnamedPartBytesLocked(
    const QList<ActiveMediaUploadJournalEntry>& rows) const {
    QDir parts(partFolder());
    if (!parts.exists())
        return;
    QStringList named;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        if (const std::optional<MediaMultipartUpload> upload = row.upload())
            named.append(partFilePrefix(*upload));
    }
    for (const QString& name : parts.entryList(QDir::Files)) {
        if (std::none_of(named.cbegin(), named.cend(),
                         [&](const QString& prefix) { return name.startsWith(prefix); }))
            parts.remove(name);
    }
    parts.rmdir(parts.absolutePath());
}

void MediaStreamingUploadJournal::removeUnnamedTailsLocked(
    const QList<ActiveMediaUploadJournalEntry>& rows) const {
    // Through a link in the folder's place, the files are someone else's.
    if (!AppPaths::isRealFolder(tailFolder()))
        return;
    QDir tails(tailFolder());
    QStringList named;
    for (const ActiveMediaUploadJournalEntry& row : rows)
        named.append(row.meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-') + row.kind);
    // A stream's index and its part files all begin with its meeting and
    // kind; anything else here is no copy of ours that a row could name.
    for (const QString& name : tails.entryList(QDir::Files | QDir::System)) {
        const QString stream = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('-'), 0, 5);
        if (!named.contains(stream))
            tails.remove(name);
    }
    tails.rmdir(tails.absolutePath());
}

void MediaStreamingUploadJournal::persistLocked(QList<ActiveMediaUploadJournalEntry> entries) {
    applyUnwrittenLocked(entries);
    try {
        if (entries.isEmpty()) {
            const QByteArray path = QFile::encodeName(m_filePath);
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                throw WriteFailure{QStringLiteral("Could not remove"), m_filePath, errno}.toError();
        } else {
            // The bytes of a kept part go before the receipt that needs them.
            writeUnwrittenPartsLocked();
            const QString folder = QFileInfo(m_filePath).absolutePath();
            if (!AppPaths::ensurePrivateFolder(folder))
                throw WriteFailure{QStringLiteral("Could not create the folder"), folder, errno}.toError();
            QJsonArray rows;
            for (const ActiveMediaUploadJournalEntry& row : entries)
                rows.append(row.toJson());
            const QJsonObject envelope{{QStringLiteral("version"), 1}, {QStringLiteral("uploads"), rows}};
            const QByteArray bytes = json::prettyBytes(envelope);
            // The new journal is written beside the old one before it replaces it.
            withRoomLocked(bytes.size() + 4096,
                           [&] { return writePrivateFileAtomically(m_filePath, bytes); });
        }
    } catch (...) {
        if (m_unwrittenRows)
            keepRowsInMemoryLocked(entries);
        throw;
    }
    m_unwritten.clear();
    m_failureLogged.clear();
    if (std::exchange(m_unwrittenRows, std::nullopt))
        qCInfo(lcJournal) << "The upload journal's rows in memory are on disk now";
    {
        std::lock_guard meetings(m_unwrittenMeetingsMutex);
        m_unwrittenMeetings.clear();
    }
    if (entries.isEmpty()) {
        m_unwrittenParts.clear();
        // Nothing is recorded any more: the space set aside goes back.
        ::unlink(QFile::encodeName(reserveFilePath()).constData());
        return;
    }
    // Room came back between the part bytes and the rows: the bytes follow
    // at once, so the receipt just written does not stay without them.
    writeUnwrittenPartsLocked();
    topUpReserveLocked();
}

} // namespace murlane
