#include "CreationWatcher.h"
#include "FileSizeLimit.h"
#include "SmallDisk.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "upload/Crc32c.h"
#include "upload/MediaStreamingError.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/StoredStreamUpload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

using namespace murlane;

namespace {

QByteArray segment(int number, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((number * 31 + i * 7) & 0xff);
    return bytes;
}

} // namespace

class tst_MediaStreamingTail : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QUuid m_meeting;

    QString folder() const { return m_dir->filePath(QStringLiteral("active-media-tails")); }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
    QString partFile(MeetingMediaKind kind, int number) const {
        return QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) + QLatin1Char('-') +
                                       rawValue(kind) + QLatin1Char('-') + QString::number(number) +
                                       QStringLiteral(".part"));
    }

    QString indexFile(MeetingMediaKind kind) const {
        return QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) + QLatin1Char('-') +
                                       rawValue(kind) + QStringLiteral(".ends"));
    }
    QString spareFile(MeetingMediaKind kind, int slot) const {
        return QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) + QLatin1Char('-') +
                                       rawValue(kind) + QStringLiteral(".spare") + QString::number(slot));
    }
    QStringList spares() const {
        return QDir(folder()).entryList({QStringLiteral("*.spare*")}, QDir::Files, QDir::Name);
    }
    // The bytes of the disk a file holds, what was set aside for it included.
    static qint64 heldBytes(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_blocks) * 512 : -1;
    }
    static bool writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
               file.flush();
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A copy of two segments, written and flushed, with the object gone.
    void writeCopy(MeetingMediaKind kind, qint64 partSize, qint64 firstSize, qint64 secondSize,
                   double secondEnd) {
        MediaStreamingTail tail(folder(), m_meeting, kind, partSize);
        tail.append(segment(0, firstSize), 0);
        tail.append(segment(1, secondSize), secondEnd);
        waitForTask(tail.flushed());
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_meeting = QUuid::createUuid();
    }

    // Each segment is on disk, in the files of the parts it falls into,
    // before the index names its end; what is read back is the stream.
    void segmentsReachTheDiskInPartFiles() {
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 1000);
        QByteArray stream;
        const QList<qint64> sizes{300, 900, 1500, 100};
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray bytes = segment(i, sizes.at(i));
            tail.append(bytes, 2.0 * i);
            stream += bytes;
        }
        QCOMPARE(tail.queuedBytes(), stream.size());
        QCOMPARE(tail.queuedSegments(), qint64(4));
        waitForTask(tail.flushed());
        QCOMPARE(tail.savedBytes(), stream.size());
        QVERIFY(tail.isWritable());

        const std::optional<MediaStreamingTailReader::Stored> stored =
            MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::screen);
        QVERIFY(stored);
        QCOMPARE(stored->partSize, qint64(1000));
        QCOMPARE(stored->end, stream.size());
        QCOMPARE(stored->endSeconds, 6.0);
        QCOMPARE(stored->segments, qint64(4));
        QVERIFY(stored->holdsMedia());
        // 2800 bytes in parts of 1000: three files, the last one shorter.
        for (int number = 1; number <= 3; ++number) {
            const std::optional<QByteArray> part = MediaStreamingTailReader::readPart(
                folder(), m_meeting, MeetingMediaKind::screen, 1000, number, stored->end);
            QVERIFY(part);
            QCOMPARE(*part, stream.mid((number - 1) * 1000, 1000));
        }
        QVERIFY(!MediaStreamingTailReader::readPart(folder(), m_meeting, MeetingMediaKind::screen, 1000, 4,
                                                    stored->end));
        QCOMPARE(MediaStreamingTailReader::listed(folder()),
                 (QList<QPair<QUuid, MeetingMediaKind>>{{m_meeting, MeetingMediaKind::screen}}));
    }

    // An index damaged to name a part of 1 TiB: nothing is read or set aside
    // for it (the reader takes no such index), and sending a copy of such
    // parts fails with a reason that says so, never with an allocator's exception.
    void anIndexNamingAHugePartIsRefusedWithItsReason() {
        constexpr qint64 tebibyte = qint64(1) << 40;
        writeCopy(MeetingMediaKind::audio, 1000, 300, 300, 1.0);
        QFile index(indexFile(MeetingMediaKind::audio));
        QVERIFY(index.open(QIODevice::ReadWrite));
        QByteArray bytes = index.readAll();
        // The header's part size, and where the last record (end, seconds,
        // checksum, flags: 24 bytes) says the stream ends.
        qToLittleEndian<qint64>(tebibyte, bytes.data() + 8);
        qToLittleEndian<qint64>(tebibyte, bytes.data() + bytes.size() - 24);
        QVERIFY(index.seek(0));
        QCOMPARE(index.write(bytes), bytes.size());
        index.close();

        QVERIFY(!MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio));
        const std::optional<MediaStreamingTailReader::Stored> stored =
            MediaStreamingTailReader::Stored{tebibyte, tebibyte, 1.0, 2};
        QVERIFY(!MediaStreamingTailReader::readPart(folder(), m_meeting, MeetingMediaKind::audio,
                                                    stored->partSize, 1, stored->end));

        HttpClient http;
        OwnR2MediaStreamingTransport transport(
            R2RequestSigner(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("b"),
                            QStringLiteral("AKID"), QStringLiteral("secret"),
                            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 9}),
            TransportEnvironment{&http});
        MediaStreamingUploadJournal journal(m_dir->filePath(QStringLiteral("active-media-uploads.json")),
                                            QUuid::createUuid());
        StoredStreamUpload sending(transport, journal);
        MediaMultipartUpload upload;
        upload.meetingID = m_meeting;
        upload.kind = MeetingMediaKind::audio;
        upload.uploadID = QStringLiteral("u");
        try {
            waitForTask(sending.sendRest(upload, {}, *stored));
            QFAIL("the damaged copy was sent");
        } catch (const MediaStreamingError& error) {
            QCOMPARE(error.userText(),
                     QStringLiteral("The copy of this recording on this computer is damaged: its "
                                    "index names parts of 1048576 MiB, more than an upload "
                                    "part can hold."));
        }
    }

    // A part the cloud acknowledged leaves the copy: it holds the unsent end of the stream only.
    void releasedPartsLeaveTheCopy() {
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::audio, 1000);
        for (int i = 0; i < 5; ++i)
            tail.append(segment(i, 700), i);
        tail.release(3);
        waitForTask(tail.flushed());
        // Released after the appends before it: parts 1 and 2 are gone.
        QTRY_VERIFY(!QFile::exists(partFile(MeetingMediaKind::audio, 2)));
        QVERIFY(!QFile::exists(partFile(MeetingMediaKind::audio, 1)));
        QVERIFY(QFile::exists(partFile(MeetingMediaKind::audio, 3)));
        QVERIFY(QFile::exists(partFile(MeetingMediaKind::audio, 4)));
        const auto stored = MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio);
        QVERIFY(stored);
        QCOMPARE(stored->end, qint64(3500));
        QVERIFY(
            MediaStreamingTailReader::readPart(folder(), m_meeting, MeetingMediaKind::audio, 1000, 4, 3500));

        tail.discard();
        QTRY_VERIFY(!QDir(folder()).exists());
        QVERIFY(!MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio));
    }

    // The first segment, the stream's initialization segment, is kept once
    // more on its own, on disk before the segment counts as recorded; it
    // stays as parts go and leaves with the copy. Alone it is no copy.
    void theInitializationSegmentIsKeptOnItsOwn() {
        const QString init =
            QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) + QStringLiteral("-audio.init"));
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::audio, 1000);
        tail.append(segment(0, 300), 0);
        waitForTask(tail.flushed());
        QFile file(init);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), segment(0, 300));
        file.close();
        for (int i = 1; i < 5; ++i)
            tail.append(segment(i, 700), i);
        tail.release(3);
        waitForTask(tail.flushed());
        QTRY_VERIFY(!QFile::exists(partFile(MeetingMediaKind::audio, 2)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), segment(0, 300));
        file.close();

        MediaStreamingTail::remove(folder(), m_meeting, MeetingMediaKind::audio);
        QVERIFY(!QFile::exists(init));
        QVERIFY(!QDir(folder()).exists());
    }

    // A copy that cannot keep its initialization segment's copy keeps
    // nothing: without it, fragments beyond part file 1 could not be timed.
    void aCopyWithoutItsInitializationSegmentStops() {
        QVERIFY(QDir().mkpath(QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) +
                                                      QStringLiteral("-screen.init"))));
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 1000);
        tail.append(segment(0, 300), 0);
        tail.append(segment(1, 300), 1);
        waitForTask(tail.flushed());
        QVERIFY(!tail.isWritable());
        QCOMPARE(tail.savedBytes(), qint64(0));
        QVERIFY(!MediaStreamingTailReader::mayHoldMedia(folder(), m_meeting, MeetingMediaKind::screen));
    }

    // A record the index holds only in part (a crash in its middle) does not count.
    void aRecordCutShortDoesNotCount() {
        writeCopy(MeetingMediaKind::screen, 4096, 100, 200, 1.5);
        QFile index(indexFile(MeetingMediaKind::screen));
        QVERIFY(index.open(QIODevice::Append));
        index.write(QByteArray(9, '\x7f'));
        index.close();
        const auto stored = MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::screen);
        QVERIFY(stored);
        QCOMPARE(stored->end, qint64(300));
        QCOMPARE(stored->endSeconds, 1.5);
        QCOMPARE(stored->segments, qint64(2));
    }

    void checksumsAreCastagnolis_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("checksum");
        // The check values of CRC-32C (RFC 3720, B.4), so copies stay readable across versions.
        QTest::newRow("nine digits") << QByteArray("123456789") << quint32(0xe3069283);
        QTest::newRow("32 zeros") << QByteArray(32, '\0') << quint32(0x8a9136aa);
        QTest::newRow("32 ones") << QByteArray(32, '\xff') << quint32(0x62a8ab43);
    }

    // Whole, or continued run by run, the checksum is the same.
    void checksumsAreCastagnolis() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, checksum);
        QCOMPARE(crc32c(0, bytes.constData(), bytes.size()), checksum);
        const quint32 first = crc32c(0, bytes.constData(), 5);
        QCOMPARE(crc32c(first, bytes.constData() + 5, bytes.size() - 5), checksum);
    }

    // Every file of the copy is readable by its owner only from the moment it
    // exists, whatever the umask: nothing ever sees it wider.
    void filesAreBornPrivate() {
        QVERIFY(QDir().mkpath(folder()));
        const mode_t before = ::umask(0);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        CreationWatcher watcher(folder());
        QVERIFY(watcher.isWatching());
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 512);
        for (int i = 0; i < 40; ++i)
            tail.append(segment(i, 300), i);
        waitForTask(tail.flushed());
        QTRY_VERIFY(watcher.seen() >= 24);
        const QStringList wider = watcher.widerModes();
        QVERIFY2(wider.isEmpty(), qPrintable(wider.join(QLatin1Char('\n'))));
        for (const QString& name : files())
            QCOMPARE(modeOf(QDir(folder()).filePath(name)) & 0777, mode_t(0600));
    }

    // A umask that takes the owner's own bits away still ends with a file the owner can use.
    void anOddUmaskStillLeavesOwnerReadAndWrite() {
        const mode_t before = ::umask(0277);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::audio, 512);
        tail.append(segment(0, 100), 0);
        waitForTask(tail.flushed());
        QVERIFY(tail.isWritable());
        for (const QString& name : files())
            QCOMPARE(modeOf(QDir(folder()).filePath(name)) & 0777, mode_t(0600));
    }

    // A write the disk refuses for another reason than a lack of room (a
    // file size limit) stops the copy with a reason the user reads; what was
    // on disk before still counts, and nothing is written after.
    void aFailedWriteStopsTheCopyAndKeepsWhatItHad() {
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 1 << 20);
        QSignalSpy progressed(&tail, &MediaStreamingTail::progressed);
        tail.append(segment(0, 4000), 0);
        waitForTask(tail.flushed());
        QCOMPARE(tail.savedBytes(), qint64(4000));
        {
            // No file of this process may grow beyond 6000 bytes for a moment.
            FileSizeLimit limit(6000);
            tail.append(segment(1, 5000), 1);
            waitForTask(tail.flushed());
        }

        QVERIFY(!tail.isWritable());
        QVERIFY(tail.problem().has_value());
        QVERIFY2(tail.problem()->contains(QStringLiteral("copy of this call")), qPrintable(*tail.problem()));
        QCOMPARE(tail.savedBytes(), qint64(4000));
        tail.append(segment(2, 10), 2);
        QCOMPARE(tail.queuedBytes(), qint64(9000));
        const auto stored = MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::screen);
        QVERIFY(stored);
        QCOMPARE(stored->end, qint64(4000));
        QCOMPARE(stored->segments, qint64(1));
    }

    // Each part file has a whole part's space set aside behind what it holds,
    // and two spares are held ready: on a disk that is full from the first
    // segment on, the copy goes on in that space; a part file the cloud has
    // becomes a spare, whatever room another program takes meanwhile; and at
    // a part's start with neither spare nor room the segments wait for a
    // release, then reach the disk, each part file as long as what it holds.
    void aFullDiskCostsTheCopyNothingWhileTheCloudTakesItsParts() {
        constexpr qint64 partSize = 16384;
        constexpr MeetingMediaKind kind = MeetingMediaKind::audio;
        MediaStreamingTail tail(folder(), m_meeting, kind, partSize);
        QByteArray stream;
        auto append = [&](qint64 size) {
            const int number = int(tail.queuedSegments());
            stream += segment(number, size);
            tail.append(stream.right(size), number);
        };
        append(1000);
        waitForTask(tail.flushed());
        QCOMPARE(QFileInfo(partFile(kind, 1)).size(), qint64(1000));
        QVERIFY(heldBytes(partFile(kind, 1)) >= partSize);
        for (int slot = 1; slot <= 2; ++slot) {
            QCOMPARE(QFileInfo(spareFile(kind, slot)).size(), qint64(0));
            QVERIFY(heldBytes(spareFile(kind, slot)) >= partSize);
        }
        const qint64 capacity = SmallDisk::used(m_dir->path());
        SmallDisk disk(m_dir->path(), capacity);

        // Parts 2 and 3 go into the spares.
        for (int i = 0; i < 8; ++i)
            append(6000);
        waitForTask(tail.flushed());
        QCOMPARE(tail.savedBytes(), qint64(49000));
        QVERIFY(tail.isWritable());
        QVERIFY(tail.diskIsFull());
        QVERIFY(spares().isEmpty());

        // The cloud has part 2: part 1's file becomes a spare, and another
        // program takes whatever room there is.
        tail.release(2);
        QTRY_VERIFY(!QFile::exists(partFile(kind, 1)));
        QCOMPARE(spares().size(), 1);
        const qint64 room = std::max<qint64>(0, capacity - SmallDisk::used(m_dir->path()));
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("filler")),
                          QByteArray(qsizetype(room / 4096 * 4096), 'f')));
        // Part 4 goes into it.
        append(6000);
        append(6000);
        waitForTask(tail.flushed());
        QCOMPARE(tail.savedBytes(), qint64(61000));

        // Part 5's start finds neither spare nor room: the segments wait.
        append(6000);
        append(100);
        QTRY_VERIFY(tail.isWaitingForRoom());
        QCOMPARE(tail.savedBytes(), qint64(61000));
        QVERIFY(tail.isWritable());
        // Part 3's receipt lets go of part 2's file.
        tail.release(3);
        waitForTask(tail.flushed());
        QCOMPARE(tail.savedBytes(), stream.size());
        QVERIFY(!tail.isWaitingForRoom());
        QVERIFY(tail.isWritable());
        QVERIFY(SmallDisk::used(m_dir->path()) <= capacity);

        // The copy reads back whole, with nothing of a spare's old bytes in it.
        const std::optional<MediaStreamingTailReader::Checked> checked =
            MediaStreamingTailReader::check(folder(), m_meeting, kind, 0, partSize);
        QVERIFY(checked);
        QVERIFY2(checked->damage.isEmpty(), qPrintable(checked->damage));
        QCOMPARE(checked->verifiedEnd, stream.size());
        QCOMPARE(QFileInfo(partFile(kind, 5)).size(), stream.size() - 4 * partSize);
        for (int number = 3; number <= 5; ++number)
            QCOMPARE(
                MediaStreamingTailReader::readPart(folder(), m_meeting, kind, partSize, number, stream.size())
                    .value_or(QByteArray()),
                stream.mid((number - 1) * partSize, partSize));
    }

    // With nothing to be released (the cloud out of reach), a full disk ends
    // the copy where the space it holds ends: it keeps every whole segment
    // there, says why, and gives the space it set aside beyond them back.
    void aCopyThatNothingReleasesEndsWhereItsSpaceEnds() {
        constexpr qint64 partSize = 16384;
        constexpr MeetingMediaKind kind = MeetingMediaKind::screen;
        MediaStreamingTail tail(folder(), m_meeting, kind, partSize);
        tail.expectNoReleases();
        tail.append(segment(0, 1000), 0);
        waitForTask(tail.flushed());
        SmallDisk disk(m_dir->path(), SmallDisk::used(m_dir->path()));
        for (int i = 1; i <= 9; ++i)
            tail.append(segment(i, 6000), i);
        QTRY_VERIFY(!tail.isWritable());
        QVERIFY(tail.diskIsFull());
        QVERIFY2(tail.problem()->contains(QStringLiteral("disk of this computer is full")),
                 qPrintable(*tail.problem()));
        QCOMPARE(tail.savedBytes(), qint64(49000));
        QCOMPARE(MediaStreamingTailReader::stored(folder(), m_meeting, kind)
                     .value_or(MediaStreamingTailReader::Stored{})
                     .end,
                 qint64(49000));
        QVERIFY(spares().isEmpty());
        QVERIFY(heldBytes(indexFile(kind)) <= QFileInfo(indexFile(kind)).size() + 4096);
    }

    // On a full disk, an index that needs more room takes a spare's.
    void anIndexOnAFullDiskGrowsIntoASpare() {
        constexpr qint64 partSize = 4096;
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::audio, partSize);
        tail.append(segment(0, 100), 0);
        waitForTask(tail.flushed());
        QCOMPARE(spares().size(), 2);
        SmallDisk disk(m_dir->path(), SmallDisk::used(m_dir->path()));
        // 24 bytes a segment: past the 4096 set aside for the index.
        for (int i = 1; i <= 200; ++i)
            tail.append(segment(i, 10), i);
        waitForTask(tail.flushed());
        QVERIFY(tail.isWritable());
        QCOMPARE(tail.savedBytes(), qint64(2100));
        QCOMPARE(spares().size(), 1);
        QCOMPARE(MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio)
                     .value_or(MediaStreamingTailReader::Stored{})
                     .segments,
                 qint64(201));
    }

    // No file of the copy is written through a name that another file has
    // as well, nor is another's file taken for one: a part file's name is
    // refused as a symbolic link is (the copy stops, saying so); a spare with
    // another name, or of another owner, is let go of rather than emptied; a
    // spare's name that leads to another file is not cut on opening; and a
    // part file the cloud has that has another name is not kept as a spare.
    // The other file stays as it was.
    void noFileOfTheCopyIsReachedThroughAHardLink_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("part file") << QStringLiteral("part");
        QTest::newRow("spare") << QStringLiteral("spare");
        QTest::newRow("spare of another owner") << QStringLiteral("owner");
        QTest::newRow("spare's name") << QStringLiteral("spare name");
        QTest::newRow("part file released") << QStringLiteral("released");
    }
    void noFileOfTheCopyIsReachedThroughAHardLink() {
        QFETCH(QString, link);
        constexpr qint64 partSize = 16384;
        constexpr MeetingMediaKind kind = MeetingMediaKind::screen;
        const QString other = m_dir->filePath(QStringLiteral("other"));
        const QByteArray precious(3000, 'p');
        QVERIFY(writeFile(other, precious));
        // For a release to find a free spare's place, the disk must have had
        // no room for new ones: the first part, two spares, the index and the
        // initialization segment's copy fill it. A spare's name that another
        // file has must be there when spares are set aside anew: the disk
        // first has room for only one.
        constexpr qint64 smallFiles = 2 * 4096 + 1024;
        std::optional<SmallDisk> disk;
        if (link == QLatin1String("released"))
            disk.emplace(m_dir->path(), SmallDisk::used(m_dir->path()) + 3 * partSize + smallFiles);
        if (link == QLatin1String("spare name"))
            disk.emplace(m_dir->path(), SmallDisk::used(m_dir->path()) + 2 * partSize + smallFiles);
        MediaStreamingTail tail(folder(), m_meeting, kind, partSize);
        QByteArray stream = segment(0, 1000);
        tail.append(stream, 0);
        waitForTask(tail.flushed());
        QCOMPARE(spares().size(), link == QLatin1String("spare name") ? 1 : 2);
        const auto hardLink = [](const QString& target, const QString& name) {
            return ::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0;
        };
        const auto goOnIntoPart2 = [&] {
            for (int i = 1; i <= 3; ++i) {
                stream += segment(i, 6000);
                tail.append(stream.right(6000), i);
            }
            waitForTask(tail.flushed());
            QVERIFY(tail.isWritable());
            QCOMPARE(tail.savedBytes(), stream.size());
            QCOMPARE(MediaStreamingTailReader::readPart(folder(), m_meeting, kind, partSize, 2, stream.size())
                         .value_or(QByteArray()),
                     stream.mid(partSize));
        };

        if (link == QLatin1String("part")) {
            // The spares went; the next part file's name leads to the other file.
            for (int slot = 1; slot <= 2; ++slot)
                QVERIFY(QFile::remove(spareFile(kind, slot)));
            QVERIFY(hardLink(other, partFile(kind, 2)));
            tail.append(segment(1, partSize), 1);
            waitForTask(tail.flushed());
            QVERIFY(!tail.isWritable());
            QVERIFY(!tail.diskIsFull());
            QVERIFY2(tail.problem()->contains(QStringLiteral("is a link")), qPrintable(*tail.problem()));
            QCOMPARE(tail.savedBytes(), qint64(1000));
            QCOMPARE(readFile(other), precious);
            return;
        }
        if (link == QLatin1String("spare")) {
            QVERIFY(QFile::remove(spareFile(kind, 1)));
            QVERIFY(hardLink(other, spareFile(kind, 1)));
            goOnIntoPart2();
            QCOMPARE(readFile(other), precious);
            return;
        }
        if (link == QLatin1String("owner")) {
            if (::chown(QFile::encodeName(spareFile(kind, 1)).constData(), 65534, 65534) != 0)
                QSKIP("Only the superuser can give a file to another owner.");
            goOnIntoPart2();
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(partFile(kind, 2)).constData(), &info), 0);
            QCOMPARE(info.st_uid, ::geteuid());
            return;
        }
        if (link == QLatin1String("spare name")) {
            // The second spare found no room; its name now leads to the
            // other file, and room comes back before the next part.
            QVERIFY(hardLink(other, spareFile(kind, 2)));
            disk.reset();
            goOnIntoPart2();
            QCOMPARE(readFile(other), precious);
            return;
        }
        // Parts 2 and 3 go into the spares; part 1 gets a second name.
        for (int i = 1; i <= 6; ++i) {
            stream += segment(i, 6000);
            tail.append(stream.right(6000), i);
        }
        waitForTask(tail.flushed());
        QVERIFY(spares().isEmpty());
        const QString backup = m_dir->filePath(QStringLiteral("backup"));
        QVERIFY(hardLink(partFile(kind, 1), backup));
        tail.release(2);
        QTRY_VERIFY(!QFile::exists(partFile(kind, 1)));
        waitForTask(tail.flushed());
        QVERIFY(spares().isEmpty());
        QVERIFY(tail.isWritable());
        QCOMPARE(readFile(backup), stream.left(partSize));
    }

    // A folder that cannot be made stops the copy at once, with the reason.
    void aFolderThatCannotBeMadeStopsTheCopy() {
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 1000);
        tail.append(segment(0, 10), 0);
        waitForTask(tail.flushed());
        QVERIFY(!tail.isWritable());
        QCOMPARE(tail.savedBytes(), qint64(0));
    }

    // A link in the folder's place is refused, not followed: the copy stops
    // with a reason that says so, nothing is written where the link leads,
    // and the disk does not count as full. A folder of ours loses a wider mode.
    void theFolderIsNeverFollowedThroughALink_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link in its place") << true;
        QTest::newRow("a folder of mode 0755") << false;
    }
    void theFolderIsNeverFollowedThroughALink() {
        QFETCH(bool, link);
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (link) {
            QVERIFY(QFile::link(elsewhere, folder()));
        } else {
            QVERIFY(QDir().mkpath(folder()));
            QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0755) == 0);
        }
        MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::screen, 1000);
        tail.append(segment(0, 1500), 1);
        waitForTask(tail.flushed());
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        if (link) {
            QVERIFY(!tail.isWritable());
            QVERIFY(!tail.diskIsFull());
            QVERIFY2(tail.problem()->contains(QStringLiteral("is a link")), qPrintable(*tail.problem()));
            QCOMPARE(tail.savedBytes(), qint64(0));
            QVERIFY(!MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::screen));
            QVERIFY(MediaStreamingTailReader::listed(folder()).isEmpty());
            return;
        }
        QVERIFY(tail.isWritable());
        QCOMPARE(tail.savedBytes(), qint64(1500));
        QCOMPARE(modeOf(folder()) & 07777, mode_t(0700));
    }

    // A copy outlives its object: what was queued still reaches the disk.
    void queuedSegmentsReachTheDiskAfterTheObjectIsGone() {
        {
            MediaStreamingTail tail(folder(), m_meeting, MeetingMediaKind::audio, 1000);
            for (int i = 0; i < 20; ++i)
                tail.append(segment(i, 250), i);
        }
        QTRY_COMPARE(MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio)
                         .value_or(MediaStreamingTailReader::Stored{})
                         .end,
                     qint64(5000));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MediaStreamingTail)
#include "tst_MediaStreamingTail.moc"
